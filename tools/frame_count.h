// Counting the frames of a conversion from what the packer hands out: the
// first record of each frame is told by the target format's own marks, so a
// frame that leaves in several records is counted once.
#pragma once

#include <cstdint>
#include <string>

#include "ZTLMuxora.h"

namespace muxora::tool {

struct FrameCounts {
    uint64_t i = 0, p = 0, b = 0;
    uint64_t predicted = 0;  // P or B, where the target does not tell them apart
    uint64_t audio = 0, privateFrames = 0;
    bool splitsPB = true;    // false: P and B frames are counted together
    bool haveTime = false;
    uint64_t firstTick = 0, lastTick = 0;  // earliest and latest frame time
    uint32_t ticksPerSecond = 1;

    uint64_t video() const { return i + p + b + predicted; }
    double seconds() const {
        return haveTime ? static_cast<double>(lastTick - firstTick) / ticksPerSecond : 0.0;
    }
    void Time(uint64_t tick);
};

// Counts one frame of a record's data type; `intra` and `reference` tell
// the kind of a video frame (I; else P or B).
void CountFrame(FrameCounts& c, uint32_t dataType, bool intra, bool reference);

// Looks at one output record of a packer and counts the frame it begins.
class FrameCounter {
public:
    explicit FrameCounter(uint32_t systemFormat);
    void Record(const OutputData& record);
    const FrameCounts& counts() const { return counts_; }

private:
    void ProgramStream(const OutputData& record);
    void TransportStream(const OutputData& record);
    void Rtp(const OutputData& record);

    uint32_t systemFormat_;
    bool iFramePending_ = false;  // RTP: descriptor packets came, the I frame follows
    FrameCounts counts_;
};

// The frames of an MP4 file as its moov lists them: samples per track, sync
// samples, and the span of the decode times. False with a reason when the
// file holds no readable moov.
bool CountMp4Samples(const std::string& path, FrameCounts* counts, std::string* why);

}  // namespace muxora::tool
