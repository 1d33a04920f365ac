/*
 * Produces input for the legacy stream tests and takes the result apart again. H264Frames builds
 * timed frame records, PackLegacy runs them through a packer and joins its output, WithHeader puts
 * a header in front, and WalkGroups parses a headerless stream back into groups and blocks.
 */
#include "formats/legacy/legacy_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/byte_io.h"
#include "core/calendar_time.h"
#include "formats/legacy/legacy_packer.h"

namespace muxora::testing {

using namespace legacy;

MediaInfoHeader LegacyTestHeader(uint32_t videoCodec, uint32_t audioCodec) {
    MediaInfoHeader h = PsTestHeader(videoCodec, audioCodec);
    h.systemFormat = SF_LEGACY;
    return h;
}

LegacyHeader DeviceHeader(const char* magic, uint32_t audioCodec) {
    LegacyHeader h{};
    // Copies four characters without a terminating zero, so `magic` must have at least four.
    std::memcpy(h.magic, magic, 4);
    h.audioChannelWord = 0x1001;
    h.audioBits = 8;
    h.audioSampleRate = 8000;
    h.audioCodec = audioCodec;
    return h;
}

Bytes PackLegacy(const MediaInfoHeader& header, const std::vector<InputFrameRecord>& frames) {
    LegacyPacker packer;
    Capture capture;
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failure
    // the packing carries on.
    EXPECT_EQ(packer.Init(), MUXORA_OK);
    EXPECT_EQ(packer.SetMediaInfo(&header, 0), MUXORA_OK);
    // Registered before Start, so that output from Start onwards is captured.
    packer.RegisterOutputCallback(&Capture::Callback, capture.user());
    packer.Start(0);
    for (const InputFrameRecord& f : frames) {
        FrameInfo info = f.info;
        EXPECT_EQ(packer.InputFrame(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), &info),
                  MUXORA_OK);
    }
    packer.Stop();
    return capture.Stream();
}

Bytes WithHeader(const void* header, const Bytes& stream) {
    Bytes file(MUXORA_HEADER_SIZE + stream.size());
    std::memcpy(file.data(), header, MUXORA_HEADER_SIZE);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!stream.empty()) std::memcpy(file.data() + MUXORA_HEADER_SIZE, stream.data(), stream.size());
    return file;
}

std::vector<GroupView> WalkGroups(const Bytes& s) {
    std::vector<GroupView> groups;
    size_t pos = 0;
    while (pos + kGroupHeaderSize <= s.size()) {
        GroupView g{pos, ReadGroupHeader(s.data() + pos), {}};
        // Must come before BlocksIn, since the shape check bounds the block count.
        if (!IsGroupHeaderShape(g.header)) break;
        size_t at = pos + kGroupHeaderSize;
        bool whole = true;
        for (uint32_t i = 0; i < BlocksIn(g.header); ++i) {
            if (at + kBlockHeaderSize > s.size()) { whole = false; break; }
            BlockView b{ReadBlockHeader(s.data() + at), {}};
            at += kBlockHeaderSize;
            // `at` is within the stream here, so the subtraction cannot wrap, and a huge length
            // cannot overflow as it might in a sum.
            if (b.header.length > s.size() - at) { whole = false; break; }
            b.data.assign(s.begin() + at, s.begin() + at + b.header.length);
            at += b.header.length;
            g.blocks.push_back(std::move(b));
        }
        // A group cut short is dropped with the blocks already read from it.
        if (!whole) break;
        groups.push_back(std::move(g));
        pos = at;
    }
    return groups;
}

std::vector<InputFrameRecord> H264Frames(const std::string& fixture, bool withAudio) {
    std::vector<InputFrameRecord> frames;
    uint32_t number = 0;
    for (const AccessUnit& u : LoadAccessUnits(fixture)) {
        uint32_t ms = 40 * u.presentationIndex;
        FrameInfo f = VideoFrameInfo(u.frameType, number++, ms);
        f.width = 160;
        f.height = 120;
        f.interlaced = 0;
        // Restarted from the base for each frame, because presentation times can go backwards in
        // decode order.
        CalendarTime t{2024, 3, 15, 10, 20, 30, 0};
        AddMilliseconds(t, ms);
        PutCalendar(f, t);
        frames.push_back({f, u.bytes});
        // `number` has already been advanced, hence the minus one: audio after the third picture
        // is at 80 ms, in decode order. At 8000 one-byte samples a second, 320 bytes last 40 ms.
        if (withAudio) frames.push_back({AudioFrameInfo(40 * (number - 1)), Pattern(320, number)});
    }
    return frames;
}

}  // namespace muxora::testing
