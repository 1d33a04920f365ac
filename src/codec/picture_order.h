// Where a picture shows, for sources that store frames in decode order
// without presentation times: the H.264 picture order count
// (ISO/IEC 14496-10, 8.2.1) and the MPEG-4 visual VOP time
// (ISO/IEC 14496-2, 6.3.5). Both follow a stream frame by frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

class H264PictureOrder {
public:
    struct Picture {
        int32_t order = 0;  // picture order count of the frame (its first field)
        bool idr = false;
        bool reference = false;
    };

    // Takes the parameter sets of an Annex B access unit and the header of
    // its first slice. False when the unit holds no slice or its parameter
    // sets were not seen; the state is then unchanged.
    bool Next(const uint8_t* frame, size_t length, Picture* picture);
    void Reset();

private:
    static constexpr uint32_t kMaxSps = 32;
    static constexpr uint32_t kMaxPps = 256;
    static constexpr uint32_t kMaxCycle = 16;

    struct Sps {
        bool valid = false;
        bool separateColourPlane = false;
        bool frameMbsOnly = true;
        bool deltaPicOrderAlwaysZero = false;
        uint32_t log2MaxFrameNum = 4;
        uint32_t pocType = 0;
        uint32_t log2MaxPocLsb = 4;
        int32_t offsetForNonRefPic = 0;
        int32_t offsetForTopToBottomField = 0;
        uint32_t cycleLength = 0;
        int32_t offsetForRefFrame[kMaxCycle] = {};
    };
    struct Pps {
        bool valid = false;
        uint32_t spsId = 0;
        bool bottomFieldPicOrderInFramePresent = false;
    };

    void ReadSps(const uint8_t* payload, size_t length);
    void ReadPps(const uint8_t* payload, size_t length);
    bool ReadSlice(const uint8_t* nal, size_t length, Picture* picture);

    Sps sps_[kMaxSps];
    Pps pps_[kMaxPps];
    int32_t prevPocMsb_ = 0;
    int32_t prevPocLsb_ = 0;
    uint32_t prevFrameNum_ = 0;
    int64_t prevFrameNumOffset_ = 0;
};

// VOP times in ticks of vop_time_increment_resolution from the VOL that
// comes with the key frames, counted from the time code of the last group
// of VOPs.
class Mpeg4VopClock {
public:
    // False when the frame holds no VOP or no VOL was seen yet.
    bool Next(const uint8_t* frame, size_t length, uint64_t* ticks);
    uint32_t resolution() const { return resolution_; }
    void Reset();

private:
    uint32_t resolution_ = 0;
    uint32_t incrementBits_ = 0;
    uint64_t timeBase_ = 0;      // seconds of the last I or P VOP's base
    uint64_t lastTimeBase_ = 0;  // the one before, which B VOPs count from
};

// Presentation times of frames stored in decode order with decode times
// only (AVI chunks at the stream rate, ASF payloads as most writers time
// them): an H.264 frame's place in its picture order against the frames
// since the last IDR picture moves its decode time by whole frame
// intervals; an MPEG-4 frame shows at its VOP time, counted from the first
// frame's decode time. Other codings, and frames that tell neither, show
// at their decode time.
class PresentationClock {
public:
    // `h264` or `mpeg4` says what `frame` holds (neither: the decode time).
    double Next(bool h264, bool mpeg4, double decodeMs, double intervalMs, const uint8_t* frame,
                size_t length);
    void Reset() { *this = PresentationClock{}; }

private:
    H264PictureOrder pictureOrder_;
    Mpeg4VopClock vopClock_;
    bool haveAnchor_ = false;
    int64_t anchorOrder_ = 0;
    uint64_t framesSinceAnchor_ = 0;
    uint32_t orderStep_ = 2;
    uint64_t firstVopTicks_ = 0;
    double firstVopMs_ = 0.0;
    bool haveFirstVop_ = false;
};

}  // namespace muxora
