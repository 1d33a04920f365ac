/*
 * Turns H.264 RTP payloads into a byte stream in an RtpVideoFrame, with a start code in front of
 * each stored NAL unit. TakeH264Payload picks the single unit, aggregate or fragment path by the
 * payload's type. The frame's fragmentOpen flag carries an unfinished unit from one call to the
 * next, so payloads must be passed in stream order.
 */
#include "formats/rtp/rtp_h264_payload.h"

#include "ZTLMuxora.h"
#include "codec/h264_analysis.h"
#include "core/byte_io.h"

namespace muxora {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint32_t kNalStapA = 24;
constexpr uint32_t kNalFuA = 28;

uint32_t KindOfNalHeader(uint8_t header) {
    return (header & 0x1F) == H264_NAL_IDR ? KIND_I : KIND_P;
}

// A fragmented unit that never got its end packet stays cut short.
void CloseFragment(RtpVideoFrame* frame) {
    if (frame->fragmentOpen) frame->Break();
    frame->fragmentOpen = false;
}

// A NAL unit without its start code.
uint32_t StoreNalUnit(const uint8_t* nal, uint32_t n, bool dropNalHeaders, RtpVideoFrame* frame) {
    uint32_t type = nal[0] & 0x1F;
    // Left out of the frame, yet reported as success, so the caller goes on as with a stored unit.
    if (type == H264_NAL_SEI || type == H264_NAL_AUD) return MUXORA_OK;
    uint32_t rc = frame->Append(kStartCode, sizeof kStartCode);
    if (dropNalHeaders) {
        // Noted now because the header byte is not stored; in an aggregate the last stored unit
        // decides.
        frame->nalKind = KindOfNalHeader(nal[0]);
        ++nal;
        --n;
    }
    return rc == MUXORA_OK ? frame->Append(nal, n) : rc;
}

// STAP-A (RFC 6184, 5.7.1): 16-bit sizes, each followed by one NAL unit.
uint32_t StoreAggregate(const uint8_t* payload, uint32_t n, bool dropNalHeaders,
                        RtpVideoFrame* frame) {
    ByteReader r(payload + 1, n - 1);
    while (r.remaining() > 0) {
        uint32_t size = r.U16BE();
        const uint8_t* nal = r.Take(size);
        // Tested before the unit is used: a size of 0 would leave StoreNalUnit no header byte to
        // read. Units already in the frame go too.
        if (!r.ok() || size == 0) {
            frame->Clear();
            return MUXORA_OK;
        }
        uint32_t rc = StoreNalUnit(nal, size, dropNalHeaders, frame);
        if (rc != MUXORA_OK) return rc;
    }
    return MUXORA_OK;
}

// FU-A (RFC 6184, 5.8): indicator, FU header, then the fragment; the first
// fragment brings back the NAL unit header.
uint32_t StoreFragment(const uint8_t* payload, uint32_t n, bool dropNalHeaders,
                       RtpVideoFrame* frame) {
    if (n < 2) {
        frame->Clear();
        return MUXORA_OK;
    }
    uint8_t indicator = payload[0], fu = payload[1];
    bool start = (fu & 0x80) != 0, end = (fu & 0x40) != 0;
    uint32_t rc = MUXORA_OK;
    // A packet with both bits set, which RFC 6184 forbids, does not count as a start.
    if (start && !end) {
        CloseFragment(frame);
        frame->fragmentOpen = true;
        // Importance bits from the indicator, type from the FU header: 0x7C and 0x85 give 0x65, an
        // IDR slice.
        uint8_t header = static_cast<uint8_t>((indicator & 0xE0) | (fu & 0x1F));
        rc = frame->Append(kStartCode, sizeof kStartCode);
        if (rc == MUXORA_OK && !dropNalHeaders) rc = frame->Append(&header, 1);
        if (dropNalHeaders) frame->nalKind = KindOfNalHeader(header);
    } else if (!frame->fragmentOpen) {
        frame->Break();  // a fragment whose start is not in the frame
    }
    if (rc == MUXORA_OK) rc = frame->Append(payload + 2, n - 2);
    // An end packet completes the unit only if its start was seen.
    if (rc == MUXORA_OK && end && frame->fragmentOpen) {
        frame->fragmentOpen = false;
        frame->MarkWhole();
    }
    return rc;
}

}  // namespace

uint32_t TakeH264Payload(const uint8_t* payload, uint32_t n, bool dropNalHeaders,
                         RtpVideoFrame* frame) {
    if (n < 1) return MUXORA_E_PRECONDITION;
    const uint32_t type = payload[0] & 0x1F;
    if (type == kNalFuA) return StoreFragment(payload, n, dropNalHeaders, frame);
    // Any payload but a fragment ends an open unit, and must do so before its own bytes are
    // appended.
    CloseFragment(frame);
    uint32_t rc = type == kNalStapA ? StoreAggregate(payload, n, dropNalHeaders, frame)
                                    : StoreNalUnit(payload, n, dropNalHeaders, frame);
    if (rc == MUXORA_OK) frame->MarkWhole();
    return rc;
}

}  // namespace muxora
