#include "core/decode_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace muxora {
namespace {

// Presentation times in frame intervals (interval 1), in decode order.
struct ReorderCase {
    const char* name;
    std::vector<int64_t> pts;
    uint32_t depth;
    std::vector<int64_t> decode;  // with that depth
    // The stream clock, which cannot see that a later frame shows before
    // the first one, gives the same times.
    bool streamAgrees;
};

const ReorderCase kCases[] = {
    {"no B frames", {0, 1, 2, 3, 4}, 0, {0, 1, 2, 3, 4}, true},
    {"I B B P", {0, 3, 1, 2, 6, 4, 5}, 1, {-1, 0, 1, 2, 3, 4, 5}, true},
    {"B pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7}, 2, {-2, -1, 0, 1, 2, 3, 4, 5, 6}, true},
    {"open GOP", {2, 0, 1, 5, 3, 4}, 1, {-1, 0, 1, 2, 3, 4}, false},
    // Without a hint the stream clock takes a gap at the start for pictures
    // still to come.
    {"gap of lost frames", {0, 1, 2, 10, 11}, 0, {0, 1, 2, 10, 11}, false},
};

TEST(DecodeTimes, ReorderDepthAndDecodeTimes) {
    for (const ReorderCase& c : kCases) {
        EXPECT_EQ(ReorderDepthOf(c.pts.data(), c.pts.size()), c.depth) << c.name;
        std::vector<int64_t> decode(c.pts.size());
        DecodeTimesOf(c.pts.data(), c.pts.size(), c.depth, 1, decode.data());
        EXPECT_EQ(decode, c.decode) << c.name;
        for (size_t i = 0; i < decode.size(); ++i) EXPECT_LE(decode[i], c.pts[i]) << c.name << " " << i;
    }
}

TEST(DecodeTimes, InPlaceAndScaled) {
    std::vector<int64_t> t = {0, 9009, 3003, 6006};
    DecodeTimesOf(t.data(), t.size(), 1, 3003, t.data());
    EXPECT_EQ(t, (std::vector<int64_t>{-3003, 0, 3003, 6006}));
}

// The stream clock gives the batch answer when the depth is announced, and
// when it is found in the stream without a hint it never goes back.
TEST(DecodeClock, FollowsTheBatchAnswerWithTheDepthAnnounced) {
    for (const ReorderCase& c : kCases) {
        if (!c.streamAgrees) continue;
        DecodeClock clock;
        for (size_t i = 0; i < c.pts.size(); ++i) {
            EXPECT_EQ(clock.Next(c.pts[i], 1, c.depth), c.decode[i]) << c.name << " " << i;
        }
        EXPECT_EQ(clock.depth(), c.depth) << c.name;
    }
}

// Without a hint, the gap the first P frame leaves shows the reorder: no
// decode time goes back and none is after its presentation time.
TEST(DecodeClock, FindsTheDepthAtTheStartWithoutAHint) {
    const std::vector<std::vector<int64_t>> streams = {
        {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11},  // B pyramid
        {0, 3, 1, 2, 6, 4, 5, 9, 7, 8},              // I B B P
        {0, 1, 2, 3, 4, 5},                          // no B frames
    };
    for (const std::vector<int64_t>& pts : streams) {
        DecodeClock clock;
        int64_t last = INT64_MIN;
        for (size_t i = 0; i < pts.size(); ++i) {
            int64_t decode = clock.Next(pts[i], 1, 0);
            EXPECT_GE(decode, last) << i;
            EXPECT_LE(decode, pts[i]) << i;
            last = decode;
        }
        EXPECT_LE(clock.depth(), 3u);
    }
    DecodeClock plain;
    for (int64_t t = 0; t < 6; ++t) EXPECT_EQ(plain.Next(t, 1, 0), t);
}

// On the 45 kHz clock, where an interval has room for parts of it, a depth
// found in the stream still gives every frame a decode time of its own:
// I P B B as x264 writes it starts with a gap of three intervals.
TEST(DecodeClock, NoTwoFramesShareADecodeTimeWhileTheDepthIsFound) {
    const std::vector<std::vector<int64_t>> streams = {
        {0, 3, 1, 2, 6, 4, 5, 9, 7, 8},              // I B B P
        {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11},  // B pyramid
        {0, 1, 2, 10, 11, 12},                       // frames lost after the start
    };
    for (const std::vector<int64_t>& order : streams) {
        DecodeClock clock;
        int64_t last = INT64_MIN;
        for (size_t i = 0; i < order.size(); ++i) {
            const int64_t pts = order[i] * 1800;
            const int64_t decode = clock.Next(pts, 1800, 0);
            EXPECT_GT(decode, last) << i;
            EXPECT_LE(decode, pts) << i;
            last = decode;
        }
    }
}

// At the start, without a hint, a step of more than one and a half
// intervals counts as pictures still to come (at most three); after the
// first 30 frames a gap is lost pictures and leaves the depth alone.
TEST(DecodeClock, AGapCountsAsReorderOnlyAtTheStart) {
    struct Case {
        const char* what;
        std::vector<int64_t> pts;  // in 45 kHz ticks of a 1800-tick interval
        uint32_t depth;
    } cases[] = {
        {"a step of 1.5 intervals", {0, 2700}, 0},
        {"a step of 1.5 intervals and a tick", {0, 2701}, 1},
        {"two intervals", {0, 3600}, 1},
        {"three intervals", {0, 5400}, 2},
        {"ten intervals: at most three", {0, 18000}, 3},
    };
    for (const Case& c : cases) {
        DecodeClock clock;
        for (int64_t t : c.pts) clock.Next(t, 1800, 0);
        EXPECT_EQ(clock.depth(), c.depth) << c.what;
    }
    DecodeClock late;
    int64_t t = 0;
    for (int i = 0; i < 30; ++i, t += 1800) late.Next(t, 1800, 0);
    late.Next(t + 10 * 1800, 1800, 0);
    EXPECT_EQ(late.depth(), 0u) << "a gap after 30 frames";
    DecodeClock hinted;
    hinted.Next(0, 1800, 1);
    hinted.Next(18000, 1800, 1);
    EXPECT_EQ(hinted.depth(), 1u) << "an announced depth is not guessed at";
}

// A deeper reorder than the start showed holds the clock, never turns it back.
TEST(DecodeClock, NeverGoesBackWhenTheDepthIsFoundLate) {
    std::vector<int64_t> pts;
    for (int64_t t = 0; t < 32; ++t) pts.push_back(t);
    for (int64_t t : {33, 32, 34}) pts.push_back(t);
    DecodeClock clock;
    int64_t last = INT64_MIN;
    for (size_t i = 0; i < pts.size(); ++i) {
        int64_t decode = clock.Next(pts[i], 1, 0);
        EXPECT_GE(decode, last) << i;
        last = decode;
    }
    EXPECT_EQ(clock.depth(), 1u);
}

TEST(DecodeClock, ResetStartsAgain) {
    DecodeClock clock;
    clock.Next(100, 1, 1);
    clock.Next(103, 1, 1);
    clock.Reset();
    EXPECT_FALSE(clock.started());
    EXPECT_EQ(clock.Next(5, 1, 0), 5);
    EXPECT_EQ(clock.depth(), 0u);
}

// PES time stamps of a program (45 kHz ticks) onto one output clock: the
// stream's own steps are followed, a PTS wrap included; a restart or a
// jump starts a new time base one frame interval (1800) after the last
// picture, and audio takes the base the video began.
TEST(ProgramClock, NewTimeBasesContinueTheClock) {
    using S = ProgramClock;
    struct Step {
        S::Stream stream;
        uint32_t pts45;
        int64_t time45;
        bool flagged = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    constexpr uint32_t kWrap = 0xFFFFFFFFu;  // the 45 kHz clock is the PTS halved
    const Case cases[] = {
        {"steps and B pictures", {{S::kVideo, 9000, 9000}, {S::kVideo, 14400, 14400}, {S::kVideo, 10800, 10800}}},
        {"a PTS wrap is a step", {{S::kVideo, kWrap - 899, kWrap - 899}, {S::kVideo, 900, int64_t{kWrap} + 901}}},
        {"a hole of 3 s stays", {{S::kVideo, 9000, 9000}, {S::kVideo, 9000 + 135000, 144000}}},
        {"a restart",
         {{S::kVideo, 90000, 90000}, {S::kAudio, 89000, 89000}, {S::kVideo, 91800, 91800},
          {S::kVideo, 4500, 93600}, {S::kAudio, 3500, 92600}, {S::kVideo, 6300, 95400}}},
        // Audio at the end of the video, the video goes on from its own end.
        {"audio first at the restart",
         {{S::kVideo, 90000, 90000}, {S::kAudio, 90500, 90500}, {S::kAudio, 500, 91800},
          {S::kVideo, 0, 91800}, {S::kVideo, 1800, 93600}}},
        {"a clock 60 s ahead", {{S::kVideo, 9000, 9000}, {S::kVideo, 9000 + 2700000, 10800}}},
        {"flagged discontinuous", {{S::kVideo, 9000, 9000}, {S::kVideo, 10800 + 45000, 10800, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramClock clock;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.flagged) clock.FlagDiscontinuity(step.stream);
            const int64_t video = step.stream == S::kVideo ? 1800 : 0;
            EXPECT_EQ(clock.Next(step.stream, step.pts45, video), step.time45) << "step " << i;
        }
    }
}

}  // namespace
}  // namespace muxora

namespace muxora {
namespace {

// Millisecond stamps are 32-bit: across the wrap they go on forwards, and
// a step back stays a step back.
TEST(MillisecondTimeline, GoesOnAcrossTheWrapOfTheStamps) {
    MillisecondTimeline timeline;
    const uint32_t stamps[] = {0xFFFFFFB0u, 0xFFFFFFD8u, 0x00000010u, 0x00000038u, 0x00000010u};
    const int64_t expected[] = {0xFFFFFFB0LL, 0xFFFFFFD8LL, 0x100000010LL, 0x100000038LL, 0x100000010LL};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(timeline.Next(stamps[i]), expected[i]) << i;
    timeline.Reset();
    EXPECT_EQ(timeline.Next(7), 7);
}

// The PES clock of a stream across the wrap: 40 ms is 1800 ticks of the
// 45 kHz clock before, at and after it.
TEST(PesTimeline, FortyMillisecondsApartAcrossTheWrap) {
    PesTimeline times;
    uint32_t last = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t stamp = 0xFFFFFF88u + 40 * i;  // wraps after the third frame
        PesTimes t = times.Video(stamp, 40.0f);
        if (i > 0) {
            EXPECT_EQ(t.pts45k - last, 1800u) << i;
        }
        EXPECT_EQ(t.dts45k, t.pts45k) << i;
        last = t.pts45k;
    }
    PesTimes audio = times.Other(0xFFFFFF88u + 40 * 6);
    EXPECT_EQ(audio.pts45k - last, 1800u);
}

}  // namespace
}  // namespace muxora

namespace muxora {
namespace {

// A stream whose first group has no B frames and whose later ones reorder
// two deep (a B pyramid): found in the times alone the depth comes late and
// decode times go back; stated by its SPS from the first key frame on, they
// rise and none is after its picture's presentation.
TEST(PesTimeline, AStatedDepthKeepsDecodeTimesRising) {
    std::vector<int64_t> order;
    for (int64_t k = 0; k < 32; ++k) order.push_back(k);
    for (int64_t base = 32; base < 48; base += 4) {
        for (int64_t d : {3, 1, 0, 2}) order.push_back(base + d);  // P, Bref, b, b
    }
    for (int32_t stated : {-1, 2}) {
        PesTimeline times;
        times.StateDepth(stated);
        uint32_t last = 0;
        int back = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            const PesTimes t = times.Video(1000 + static_cast<uint32_t>(order[i]) * 40, 40.0f);
            EXPECT_GE(static_cast<int32_t>(t.pts45k - t.dts45k), 0) << i;
            if (i > 0 && static_cast<int32_t>(t.dts45k - last) <= 0) ++back;
            last = t.dts45k;
        }
        if (stated < 0) {
            EXPECT_GT(back, 0) << "the times alone cannot tell the depth in time";
        } else {
            EXPECT_EQ(back, 0);
        }
    }
}

}  // namespace
}  // namespace muxora
