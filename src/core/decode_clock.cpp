#include "core/decode_clock.h"

#include <algorithm>
#include <cmath>

namespace muxora {

namespace {

// Frames at the start of a stream in which a gap counts as reorder, and the
// depth such a gap may give.
constexpr uint32_t kStartFrames = 2 * kMaxReorderDepth;
constexpr int64_t kMaxGapDepth = 3;
constexpr double kTicksPerMs = 45.0;
constexpr int64_t kDefaultInterval45k = 1800;  // 40 ms
constexpr int64_t kMaxInterval45k = int64_t{45000} * 16;

}  // namespace

uint32_t ReorderDepthOf(const int64_t* pts, size_t count) {
    // A frame further back than the deepest reorder followed is not looked at.
    uint32_t depth = 0;
    for (size_t i = 1; i < count; ++i) {
        const size_t look = size_t{4} * kMaxReorderDepth;
        size_t from = i > look ? i - look : 0;
        uint32_t later = 0;
        for (size_t j = from; j < i; ++j) later += pts[j] > pts[i] ? 1 : 0;
        depth = std::max(depth, std::min(later, kMaxReorderDepth));
    }
    return depth;
}

// Times 0, 5400, 1800, 3600 with depth 1 and interval 1800 become -1800, 0, 1800, 3600. decode may
// be the same array as pts.
void DecodeTimesOf(const int64_t* pts, size_t count, uint32_t depth, int64_t interval,
                   int64_t* decode) {
    if (decode != pts) std::copy(pts, pts + count, decode);
    std::sort(decode, decode + count);
    const int64_t lead = int64_t{depth} * interval;
    for (size_t i = 0; i < count; ++i) decode[i] -= lead;
}

void DecodeClock::Reset() { *this = DecodeClock{}; }

int64_t DecodeClock::CatchUpStep(int64_t interval, uint32_t depthHint) const {
    // An announced depth starts the clock early enough for whole intervals;
    // a depth found in the stream leaves the frames still to come a part
    // of an interval each.
    if (depthHint != 0) return interval;
    return interval / (int64_t{depth_} + 1);
}

int64_t DecodeClock::Next(int64_t pts, int64_t interval, uint32_t depthHint) {
    uint32_t later = 0;
    for (uint32_t i = 0; i < recentCount_; ++i) later += recent_[i] > pts ? 1 : 0;
    recent_[recentNext_] = pts;
    recentNext_ = (recentNext_ + 1) % kMaxReorderDepth;
    if (recentCount_ < kMaxReorderDepth) ++recentCount_;
    depth_ = std::max({depth_, std::min(depthHint, kMaxReorderDepth), later});
    const bool early = depthHint == 0 && started_ && frames_ < kStartFrames && interval > 0;
    if (early && pts - highest_ > interval + interval / 2) {
        const int64_t missing = std::min((pts - highest_ + interval / 2) / interval - 1, kMaxGapDepth);
        depth_ = std::max(depth_, static_cast<uint32_t>(missing));
    }
    if (!started_ || pts > highest_) highest_ = pts;
    ++frames_;

    int64_t decode = 0;
    bool taken = false;
    if (pendingCount_ == kMaxReorderDepth + 1) {
        // Full: the smallest waiting time is this frame's turn.
        decode = pending_[0];
        std::copy(pending_ + 1, pending_ + pendingCount_, pending_);
        --pendingCount_;
        taken = true;
    }
    int64_t* at = std::upper_bound(pending_, pending_ + pendingCount_, pts);
    std::copy_backward(at, pending_ + pendingCount_, pending_ + pendingCount_ + 1);
    *at = pts;
    ++pendingCount_;
    if (!taken) {
        if (pendingCount_ > depth_) {
            decode = pending_[0];
            std::copy(pending_ + 1, pending_ + pendingCount_, pending_);
            --pendingCount_;
        } else {
            decode = pending_[0] - int64_t{depth_ + 1 - pendingCount_} * interval;
            const int64_t step = CatchUpStep(interval, depthHint);
            if (started_) decode = std::min(decode, last_ + (step > 0 ? step : interval));
        }
    }
    if (started_ && decode <= last_) {
        // Decode times rise strictly (ISO/IEC 13818-1, 2.7.5): step on by
        // a part of an interval, short of this frame's presentation and of
        // the earliest one still waiting, so later frames find room. Where
        // the clock is too coarse for a part, it holds.
        const int64_t room = std::min(pts, pendingCount_ > 0 ? pending_[0] : pts);
        decode = std::max(last_, std::min(last_ + CatchUpStep(interval, depthHint), room));
    }
    started_ = true;
    last_ = decode;
    return decode;
}

int64_t MillisecondTimeline::Next(uint32_t timeStampMs) {
    if (!started_) {
        current_ = timeStampMs;
        started_ = true;
    } else {
        // The signed 32-bit difference carries the timeline across the wrap of the stamp and also
        // allows small steps back: 4294967290 followed by 4 advances it by 10.
        current_ += static_cast<int32_t>(timeStampMs - previous_);
    }
    previous_ = timeStampMs;
    return current_;
}

PesTimes PesTimeline::Video(uint32_t timeStampMs, float intervalMs) {
    const double ticks = static_cast<double>(intervalMs) * kTicksPerMs;
    const int64_t interval = std::isfinite(ticks) && ticks >= 1.0 && ticks < kMaxInterval45k
                                 ? static_cast<int64_t>(ticks)
                                 : kDefaultInterval45k;
    const int64_t shown = timeline_.Next(timeStampMs) * static_cast<int64_t>(kTicksPerMs);
    // Stated at the stream's first picture, the depth is taken once that
    // picture has its decode time, so that none comes before the stream's
    // first time: the frames after it close up to the depth.
    if (statedDepth_ > 0 && decode_.started()) decode_.RaiseDepth(static_cast<uint32_t>(statedDepth_));
    const int64_t decode = decode_.Next(shown, interval, 0);
    PesTimes t;
    t.pts45k = static_cast<uint32_t>(shown);
    t.dts45k = static_cast<uint32_t>(std::min(decode, shown));
    t.clock45k = static_cast<uint32_t>(decode);
    return t;
}

PesTimes PesTimeline::Other(uint32_t timeStampMs) {
    const int64_t ticks = timeline_.Next(timeStampMs) * static_cast<int64_t>(kTicksPerMs);
    const uint32_t shown = static_cast<uint32_t>(ticks);
    return PesTimes{shown, shown, shown};
}

int64_t ProgramClock::Next(Stream stream, uint32_t pts45, int64_t videoStep45) {
    Base& base = streams_[stream];
    // Steps within these are the stream's own: B pictures show up to a
    // few frames back, holes in a recording last a while.
    constexpr int64_t kMostAhead45 = int64_t{45000} * 5;  // 5 s
    const int64_t mostBack45 = std::max<int64_t>(45000 / 2, 8 * videoStep45);
    if (!base.started) {
        base = Base{};
        base.started = true;
        base.offset45 = epochOffset45_;
        base.epoch = epoch_;
        base.unwrapped45 = pts45;
    } else {
        const int64_t step = static_cast<int32_t>(pts45 - base.lastPts45);
        base.unwrapped45 += step;
        if (base.discontinuity || step < -mostBack45 || step > kMostAhead45) {
            // A newer base that the other stream began, where it fits, else one
            // that goes on from where the program had got to: the video's
            // end where there is video (an audio PES of several frames
            // tells its end less well), the audio's otherwise.
            const int64_t adopted = base.unwrapped45 + epochOffset45_;
            const int64_t since = adopted - base.end45;
            if (epoch_ > base.epoch && since > -mostBack45 && since < kMostAhead45) {
                // Video that would show again what it showed keeps going on
                // from its own end.
                base.offset45 = epochOffset45_ + (stream == kVideo && since < 0 ? -since : 0);
            } else {
                const Base& video = streams_[kVideo];
                const int64_t end = video.started ? video.end45 : base.end45;
                base.offset45 = end - base.unwrapped45;
                epochOffset45_ = base.offset45;
                ++epoch_;
            }
            base.epoch = epoch_;
            base.baseStarted = false;
        }
    }
    base.discontinuity = false;
    base.lastPts45 = pts45;
    const int64_t time = base.unwrapped45 + base.offset45;
    // Where the stream has got to: its latest time and one step, the frame
    // interval for video, the last step between PES for audio (a PES may
    // hold several frames).
    if (videoStep45 > 0) {
        base.step45 = videoStep45;
    } else if (base.latest45 < time && time - base.latest45 <= mostBack45) {
        base.step45 = time - base.latest45;
    }
    base.latest45 = base.baseStarted ? std::max(base.latest45, time) : time;
    base.baseStarted = true;
    base.end45 = base.latest45 + base.step45;
    return time;
}

int64_t ProgramClock::Place(Stream stream, uint32_t pts45) const {
    const Base& base = streams_[stream];
    if (!base.started) return int64_t{pts45} + epochOffset45_;
    return base.unwrapped45 + static_cast<int32_t>(pts45 - base.lastPts45) + base.offset45;
}

}  // namespace muxora
