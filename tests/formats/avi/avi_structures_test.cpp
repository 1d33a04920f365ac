// The chunk writer and walker, and the header list read back as other
// writers lay it out.
#include <gtest/gtest.h>

#include "formats/avi/avi_structures.h"
#include "formats/avi/avi_test_support.h"

namespace muxora::testing {
namespace {

// A chunk's size leaves out its pad byte, but the enclosing list's size takes it in. That is why
// the order matters here: `strn` is closed before the zero is written and keeps size 3, while the
// list is closed after it and gets 4 (`strl`) + 8 (header) + 3 + 1 = 16. `ChunkExtent` gives the
// whole space a chunk takes, so for size 3 it is 8 + 3 + 1 = 12.
TEST(AviChunks, ListsGetTheirSizesWhenComplete) {
    uint8_t buffer[64];
    ByteWriter out(buffer, sizeof buffer);
    size_t list = BeginList(out, RiffCode("LIST"), RiffCode("strl"));
    size_t chunk = BeginChunk(out, RiffCode("strn"));
    out.Bytes("abc", 3);
    EndChunk(out, chunk);
    out.U8(0);  // pad byte of the odd chunk
    EndChunk(out, list);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(Bytes(buffer, buffer + out.size()),
              Join({Code("LIST"), Le32(16), Code("strl"), Code("strn"), Le32(3), Bytes{'a', 'b', 'c', 0}}));
    EXPECT_EQ(ChunkExtent(3), 12u);
    EXPECT_EQ(ChunkExtent(0xFFFFFFFFu), 0x100000008u);  // no wrap in 64 bits

    // Seven bytes cannot hold even an eight-byte chunk header, so the writer has to report the
    // failure through `ok()`.
    ByteWriter small(buffer, 7);
    WriteJunk(small, 8);
    EXPECT_FALSE(small.ok());
}

// `Next` returns false both at a proper end and at damage, and only `failed()` tells the two
// apart. A pad byte missing at the very end is accepted, while one to seven leftover bytes that
// cannot form a header are a failure, even though the chunk before them still counts. The size
// 0xFFFFFFF8 is chosen because adding the 8 header bytes in 32 bits gives 0, which would make the
// chunk seem to fit.
TEST(AviChunks, TheWalkerStaysInsideItsRange) {
    struct Case {
        const char* what;
        Bytes range;
        int chunks;
        bool failed;
    } cases[] = {
        {"two chunks, the odd one padded", Join({Code("aaaa"), Le32(1), Bytes{7, 0}, Code("bbbb"), Le32(0)}), 2, false},
        {"the last pad byte missing", Join({Code("aaaa"), Le32(1), Bytes{7}}), 1, false},
        {"a size past the range", Join({Code("aaaa"), Le32(2), Bytes{7}}), 0, true},
        {"a size of 0xFFFFFFF8", Join({Code("aaaa"), Le32(0xFFFFFFF8), Zeros(8)}), 0, true},
        {"a tail shorter than a header", Join({Code("aaaa"), Le32(0), Bytes{1, 2, 3}}), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkWalker walker(ByteReader(c.range.data(), c.range.size()));
        RiffChunk chunk;
        int n = 0;
        while (walker.Next(&chunk)) ++n;
        EXPECT_EQ(n, c.chunks);
        EXPECT_EQ(walker.failed(), c.failed);
    }
}

// A video and an MPEG audio stream whose values differ enough that swapped fields show up on
// reading back. Rate over scale gives units per second: 30000 / 1001 is about 29.97 pictures,
// 44100 / 1152 about 38.28 audio frames. The 16000 bytes per second match the 128000 bits per
// second of `headBitrate`.
AviHeaderArea TwoStreams() {
    AviHeaderArea area;
    area.main.microSecPerFrame = 40000;
    area.main.streams = 2;
    area.main.width = 704;
    area.main.height = 576;
    area.video.type = RiffCode("vids");
    area.video.handler = RiffCode("H264");
    area.video.scale = 1001;
    area.video.rate = 30000;
    area.video.frame[2] = 704;
    area.video.frame[3] = 576;
    area.bitmap.width = 704;
    area.bitmap.height = 576;
    area.bitmap.compression = RiffCode("H264");
    area.hasAudio = true;
    area.audio.type = RiffCode("auds");
    area.audio.handler = WAVE_FORMAT_MPEG;
    area.audio.scale = 1152;
    area.audio.rate = 44100;
    area.wave.formatTag = WAVE_FORMAT_MPEG;
    area.wave.channels = 2;
    area.wave.samplesPerSec = 44100;
    area.wave.avgBytesPerSec = 16000;
    area.wave.mpeg = true;
    area.wave.headLayer = 2;
    area.wave.headBitrate = 128000;
    return area;
}

TEST(AviStructures, TheHeaderAreaReadsBackAsWritten) {
    AviHeaderArea area = TwoStreams();
    Bytes bytes(kAviHeaderAreaSize);
    ByteWriter out(bytes.data(), bytes.size());
    WriteHeaderArea(out, area);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out.size(), kAviHeaderAreaSize);
    AviHeaderList list;
    // The reader wants only what stands inside the header list. Offset 24 skips two 12-byte heads,
    // RIFF with its form type and LIST with `hdrl`. The list size 8172 counts the four bytes of
    // `hdrl`, which are already skipped, hence the minus 4; the range ends at 24 + 8168 = 8192.
    ASSERT_EQ(ReadHeaderList(ByteReader(bytes.data() + 24, 8172 - 4), &list), ReadResult::kOk);
    EXPECT_EQ(list.main.width, 704u);
    EXPECT_EQ(list.main.streams, 2u);
    EXPECT_EQ(list.streamCount, 2u);
    // `video` and `audio` are indices into `streams`, so the checks below look at entry 0 for the
    // picture fields and entry 1 for the wave format.
    EXPECT_EQ(list.video, 0);
    EXPECT_EQ(list.audio, 1);
    EXPECT_EQ(list.streams[0].header.scale, 1001u);
    EXPECT_EQ(list.streams[0].header.rate, 30000u);
    EXPECT_EQ(list.streams[0].header.frame[3], 576);
    EXPECT_EQ(list.streams[0].bitmap.compression, RiffCode("H264"));
    EXPECT_EQ(list.streams[0].bitmap.height, 576);
    const WaveFormat& wave = list.streams[1].wave;
    EXPECT_TRUE(wave.mpeg);
    EXPECT_EQ(wave.channels, 2u);
    EXPECT_EQ(wave.avgBytesPerSec, 16000u);
    EXPECT_EQ(wave.headBitrate, 128000u);
}

// Each list is built with sizes that add up, so that just the named property of a case decides the
// result. A failed read can still leave streams in the list: without `avih` the video stream is
// found and counted, yet the answer is `kResync`. A short `avih` instead ends the reading before
// the valid video list behind it, leaving -1 and 0.
TEST(AviStructures, HeaderListsOfOtherShapes) {
    Bytes avih = Join({Code("avih"), Le32(56), Le32(40000), Zeros(52)});
    // The list size is the type (4), the `strh` chunk (8 + 48) and the `strf` chunk (8 + 40). The
    // 40 bytes of `strf` are its own size field, width, height and 28 zeros.
    Bytes vids = Join({Code("LIST"), Le32(4 + 56 + 48), Code("strl"),
                       Code("strh"), Le32(48), Code("vids"), Code("XVID"), Zeros(40),  // an old 48-byte strh
                       Code("strf"), Le32(40), Le32(40), Le32(320), Le32(240), Zeros(28)});
    // A stream that is neither video nor audio still takes a number. With this list ahead of
    // `vids`, the video index becomes 1 and the count 2.
    Bytes mids = Join({Code("LIST"), Le32(4 + 64), Code("strl"), Code("strh"), Le32(56), Code("mids"), Zeros(52)});
    Bytes odml = Join({Code("LIST"), Le32(4 + 8 + 4), Code("odml"), Code("dmlh"), Le32(4), Le32(99)});
    struct Case {
        const char* what;
        Bytes hdrl;
        ReadResult result;
        int32_t video;
        uint32_t streams;
    } cases[] = {
        {"avih, a video list, an OpenDML list", Join({avih, vids, odml}), ReadResult::kOk, 0, 1},
        {"a stream of another type keeps its number", Join({avih, mids, vids}), ReadResult::kOk, 1, 2},
        {"no avih", vids, ReadResult::kResync, 0, 1},
        {"a short avih", Join({Code("avih"), Le32(40), Zeros(40), vids}), ReadResult::kResync, -1, 0},
        {"no stream we read", Join({avih, mids}), ReadResult::kResync, -1, 1},
        {"a stream list past the header list", Join({avih, Code("LIST"), Le32(200), Code("strl")}), ReadResult::kResync,
         -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for each case, since the cases that fail early check the values it starts
        // with.
        AviHeaderList list;
        EXPECT_EQ(ReadHeaderList(ByteReader(c.hdrl.data(), c.hdrl.size()), &list), c.result);
        EXPECT_EQ(list.video, c.video);
        EXPECT_EQ(list.streamCount, c.streams);
    }
}

TEST(AviStructures, IndexEntriesBothWays) {
    uint8_t entry[kIndexEntrySize];
    WriteIndexEntry(entry, AviIndexEntry{RiffCode("01wb"), AVIIF_KEYFRAME, 1014, 320});
    // The entry is four little-endian fields of four bytes in the order id, flags, offset, length;
    // 0x10 is `AVIIF_KEYFRAME`.
    EXPECT_EQ(Bytes(entry, entry + 16), Join({Code("01wb"), Le32(0x10), Le32(1014), Le32(320)}));
    AviIndexEntry back = ReadIndexEntry(entry);
    EXPECT_EQ(back.chunkId, RiffCode("01wb"));
    EXPECT_EQ(back.offset, 1014u);
    EXPECT_EQ(back.length, 320u);
}

}  // namespace
}  // namespace muxora::testing
