/*
 * Reads and writes the AVC configuration record and turns length-prefixed frames into start-code
 * form. An AvcConfig only points into the record it was read from, so those bytes must outlive it.
 * WriteAvcParameterSets follows the entry lengths without checking them against the list sizes and
 * so depends on a config whose read succeeded.
 */
#include "codec/avc_config.h"

#include "codec/h264_analysis.h"

namespace muxora {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

bool NalLengthWalk::Next(const uint8_t** unit, size_t* n) {
    // pos_ never passes size_, so the subtraction cannot wrap. A failed call leaves pos_ where it
    // was, which lets atEnd tell a clean end from a bad length.
    if (size_ - pos_ < lengthSize_) return false;
    size_t length = 0;
    for (uint32_t i = 0; i < lengthSize_; ++i) length = length << 8 | data_[pos_ + i];
    if (length > size_ - pos_ - lengthSize_) return false;
    *unit = data_ + pos_ + lengthSize_;
    *n = length;
    pos_ += lengthSize_ + length;
    return true;
}

ReadResult ReadAvcConfig(ByteReader record, AvcConfig* out) {
    *out = AvcConfig{};
    const uint32_t version = record.U8();
    record.Skip(3);  // profile, compatibility, level
    out->lengthSize = (record.U8() & 0x03u) + 1;
    auto readSets = [&record](uint32_t count, const uint8_t** first, uint32_t* bytes) {
        *first = record.cursor();
        size_t start = record.position();
        // A failed read ends the loop, and the single ok() check at the end covers both lists. The
        // byte count includes each entry's two-byte length.
        for (uint32_t i = 0; i < count && record.ok(); ++i) record.Skip(record.U16BE());
        *bytes = static_cast<uint32_t>(record.position() - start);
    };
    out->spsCount = record.U8() & 0x1Fu;
    readSets(out->spsCount, &out->sps, &out->spsBytes);
    out->ppsCount = record.U8();
    readSets(out->ppsCount, &out->pps, &out->ppsBytes);
    return ReadResult::Check(record.ok() && version == 1 && out->lengthSize != 3);
}

void WriteAvcConfig(ByteWriter& out, const AvcConfig& config) {
    out.U8(1);  // configuration version
    static constexpr uint8_t kNoSps[3] = {66, 0, 30};
    for (uint32_t i = 0; i < 3; ++i) {
        // The first entry starts with two length bytes and the NAL header, so the three profile
        // bytes are at offsets 3 to 5.
        out.U8(config.spsBytes >= 6 ? config.sps[3 + i] : kNoSps[i]);
    }
    out.U8(0xFF);  // 4-byte lengths
    out.U8(0xE0 | (config.spsCount & 0x1F));
    out.Bytes(config.sps, config.spsBytes);
    out.U8(config.ppsCount);
    out.Bytes(config.pps, config.ppsBytes);
}

bool WriteAvcParameterSets(const AvcConfig& config, uint8_t* out, size_t capacity,
                           size_t* written) {
    ByteWriter w(out, capacity);
    const uint8_t* lists[2] = {config.sps, config.pps};
    const uint32_t counts[2] = {config.spsCount, config.ppsCount};
    for (uint32_t list = 0; list < 2; ++list) {
        const uint8_t* entry = lists[list];
        for (uint32_t i = 0; i < counts[list]; ++i) {
            const uint32_t n = GetU16BE(entry);
            w.Bytes(kStartCode, sizeof kStartCode);
            w.Bytes(entry + 2, n);
            entry += 2 + n;
        }
    }
    *written = w.size();
    return w.ok();
}

bool AvcFrameToAnnexB(const AvcConfig& config, const uint8_t* frame, size_t length, uint8_t* out,
                      size_t capacity, size_t* written) {
    bool idr = false, sps = false;
    NalLengthWalk check(frame, length, config.lengthSize);
    const uint8_t* unit;
    size_t n;
    while (check.Next(&unit, &n)) {
        // An empty unit has no header byte to look at; unit[0] would belong to the next length or
        // lie past the frame.
        if (n == 0) continue;
        idr = idr || (unit[0] & 0x1Fu) == H264_NAL_IDR;
        sps = sps || (unit[0] & 0x1Fu) == H264_NAL_SPS;
    }
    // The whole frame is checked before anything is written. An empty frame counts as at its end
    // at once and needs its own test.
    if (!check.atEnd() || length == 0) return false;
    size_t pos = 0;
    // Without an IDR slice, or with an SPS in the frame, pos stays 0 and the units start at the
    // front of out.
    if (idr && !sps && !WriteAvcParameterSets(config, out, capacity, &pos)) return false;
    ByteWriter w(out + pos, capacity - pos);
    NalLengthWalk walk(frame, length, config.lengthSize);
    while (walk.Next(&unit, &n)) {
        if (n == 0) continue;
        w.Bytes(kStartCode, sizeof kStartCode);
        w.Bytes(unit, n);
    }
    *written = pos + w.size();
    return w.ok();
}

}  // namespace muxora
