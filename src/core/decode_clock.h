// Decode times for frames handed on in decode order with presentation
// times. The i-th decode time is the i-th smallest presentation time minus
// the reorder depth times the frame interval, so that no frame decodes
// after it shows and decode times never go back. The reorder depth is the
// largest number of frames decoded before a frame that show after it (0
// without B frames, 1 for I B B P, 2 for a B pyramid).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace muxora {

// The deepest reorder the helpers follow; deeper reorder counts as this.
constexpr uint32_t kMaxReorderDepth = 15;

// The reorder depth of presentation times in decode order, at most
// kMaxReorderDepth.
uint32_t ReorderDepthOf(const int64_t* pts, size_t count);

// decode[i] = i-th smallest of pts[0, count) - depth * interval; `decode`
// has room for `count` values and may be `pts` itself.
void DecodeTimesOf(const int64_t* pts, size_t count, uint32_t depth, int64_t interval,
                   int64_t* decode);

// The same for a stream seen one frame at a time: the decode time of frame
// k is the (k - depth)-th smallest presentation time seen so far, which is
// the i-th smallest overall minus depth intervals when frames follow at the
// interval; the first `depth` frames count back from the smallest one, at
// most one interval a frame (a part of one when the depth was found rather
// than announced). The depth only grows: from the source's hint, from
// frames that show before frames decoded earlier, and, without a hint at
// the start of a stream, from a picture that shows more than an interval
// after all before it (the pictures between are still to come). A deeper
// reorder found late never turns the clock back: it moves on by parts of an
// interval, so that no two frames share a decode time while there is room
// before their presentation.
class DecodeClock {
public:
    void Reset();
    // The decode time of the next frame in decode order. `interval` is the
    // frame interval in the same unit, `depthHint` the reorder depth the
    // source announces (0 when it does not know).
    int64_t Next(int64_t pts, int64_t interval, uint32_t depthHint);
    // The depth in use after the last Next.
    uint32_t depth() const { return depth_; }
    // A depth the stream states (an SPS's max_num_reorder_frames), taken as
    // one found in it: it raises the depth, never lowers it, and moves the
    // clock back for no frame handed on already.
    void RaiseDepth(uint32_t depth) { depth_ = std::max(depth_, std::min(depth, kMaxReorderDepth)); }
    bool started() const { return started_; }
    // The last decode time Next returned.
    int64_t last() const { return last_; }

private:
    // How far the clock moves on a frame while it catches up with a depth
    // (0 where the interval is too coarse to divide).
    int64_t CatchUpStep(int64_t interval, uint32_t depthHint) const;

    // Presentation times seen and not yet taken as a decode time, ascending.
    int64_t pending_[kMaxReorderDepth + 1] = {};
    uint32_t pendingCount_ = 0;
    // The last presentation times in decode order, to see the depth by.
    int64_t recent_[kMaxReorderDepth] = {};
    uint32_t recentCount_ = 0;
    uint32_t recentNext_ = 0;
    uint32_t depth_ = 0;
    int64_t last_ = 0;
    int64_t highest_ = 0;
    uint32_t frames_ = 0;
    bool started_ = false;
};

// Millisecond time stamps, kept modulo 2^32, unwrapped by their signed
// steps: a wrap is a small step forward.
class MillisecondTimeline {
public:
    void Reset() { *this = MillisecondTimeline{}; }
    int64_t Next(uint32_t timeStampMs);

private:
    int64_t current_ = 0;
    uint32_t previous_ = 0;
    bool started_ = false;
};

// What a program or transport stream packer writes for one frame, in ticks
// of the 45 kHz clock (half the 90 kHz PTS): the PTS is the presentation
// time; the DTS is the decode time where the frame decodes before it shows
// and the PTS elsewhere; the system clock (SCR, PCR) follows the decode
// clock, which never goes back. The reorder is taken from the times alone:
// device streams count their B frames (bFrameCount) whether or not their
// time stamps show them out of order.
struct PesTimes {
    uint32_t pts45k = 0;
    uint32_t dts45k = 0;
    uint32_t clock45k = 0;
};

class PesTimeline {
public:
    void Reset() { *this = PesTimeline{}; }
    // The reorder depth the stream states (an SPS's max_num_reorder_frames),
    // from the key frame that carries it on; -1 states none.
    void StateDepth(int32_t depth) {
        if (depth >= 0) statedDepth_ = depth;
    }
    // A video frame: its time stamp and frame interval.
    PesTimes Video(uint32_t timeStampMs, float intervalMs);
    // Audio and private frames show as they decode.
    PesTimes Other(uint32_t timeStampMs);

private:
    MillisecondTimeline timeline_;
    DecodeClock decode_;
    int32_t statedDepth_ = -1;
};

// The presentation times of a program's video and audio (PES PTS in ticks
// of the 45 kHz clock, half the 90 kHz PTS) on one output clock. Each
// stream follows its PTS steps (a 33-bit wrap is a step forward) until a
// step back of more than half a second (or eight frame intervals), one
// ahead of more than 5 s, or a flagged discontinuity starts a new time
// base (streams joined end to end, a camera that restarted its clock): the
// output clock goes on one frame interval after the last picture, and the
// other stream takes the same base where it fits, so that the A/V offset of
// the new part is kept. A hole of a few seconds stays a hole.
class ProgramClock {
public:
    enum Stream { kVideo = 0, kAudio = 1 };
    void Reset() { *this = ProgramClock{}; }
    // The stream's next PES time stamp is not continuous with its last.
    void FlagDiscontinuity(Stream stream) { streams_[stream].discontinuity = true; }
    // The output time of a PES with this PTS. `videoStep45` is the frame
    // interval (video); audio takes the steps between its PES (a PES may
    // hold several frames).
    int64_t Next(Stream stream, uint32_t pts45, int64_t videoStep45 = 0);
    // Where a PTS falls on the stream's time base, the base left as it is.
    int64_t Place(Stream stream, uint32_t pts45) const;
    // How many time bases began after the first.
    uint32_t changes() const { return epoch_; }

private:
    struct Base {
        bool started = false;
        uint32_t lastPts45 = 0;
        int64_t unwrapped45 = 0;  // the last PTS, unwrapped
        int64_t offset45 = 0;     // added to it
        // On the output clock: the latest time of the base in force, one
        // step, and the two.
        int64_t latest45 = 0;
        int64_t step45 = 0;
        int64_t end45 = 0;
        bool baseStarted = false;
        uint32_t epoch = 0;  // of the base it follows
        bool discontinuity = false;
    };
    Base streams_[2];
    // The newest time base and what it adds to the PTS.
    uint32_t epoch_ = 0;
    int64_t epochOffset45_ = 0;
};

}  // namespace muxora
