// Frames of an RTP target, told from the packets' marker bits.
#include "formats/rtp/rtp_structures.h"
#include "frame_count.h"

namespace muxora::tool {

namespace {

constexpr uint32_t kRtpDescriptorPayloadType = 112;

}  // namespace

// One record per packet. A frame ends with the marker bit; the two
// descriptor packets (payload type 112) go before each I frame. Audio is one
// packet per frame, on its own clock, so only video times are taken.
void FrameCounter::Rtp(const OutputData& record) {
    RtpPacketView v;
    if (ReadRtpHeader(record.pData, record.dataLength, &v) != ReadResult::kOk) return;
    if (record.dataType == OUTPUT_AUDIO) ++counts_.audio;
    if (!v.marker) return;
    if (record.dataType == OUTPUT_PRIVATE) ++counts_.privateFrames;
    if (record.dataType != OUTPUT_VIDEO) return;
    if (v.payloadType == kRtpDescriptorPayloadType) {
        iFramePending_ = true;
        return;
    }
    ++(iFramePending_ ? counts_.i : counts_.predicted);
    iFramePending_ = false;
    counts_.Time(v.timeStamp);
}

}  // namespace muxora::tool
