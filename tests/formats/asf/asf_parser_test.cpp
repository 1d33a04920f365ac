// AsfParser: frames of files our packer wrote and of files in other packet
// layouts, their order and times, and broken files.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_parser.h"
#include "formats/asf/asf_test_support.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

using namespace asf;

// Video ends at 200 ms, audio goes on to 400 ms; video and audio frames
// come in an order that is not that of their times.
std::vector<InFrame> Interleaved() {
    std::vector<InFrame> f;
    f.push_back({FRAME_I, 1000, 10000});  // over three packets
    for (uint32_t i = 1; i < 6; ++i) f.push_back({FRAME_P, 1000 + 40 * i, 300 + i});
    for (uint32_t i = 0; i < 10; ++i) f.push_back({FRAME_AUDIO, 1000 + 40 * i, 320});
    return f;
}

TEST(AsfParserFrames, OurFileGivesEveryFrameInPresentationOrderWithItsTimes) {
    ScratchPath path("ours.asf");
    std::vector<InFrame> in = Interleaved();
    WriteAsf(path.str(), in, VC_H264, AC_G711A);
    RecordingPacker sink;
    // Takes the result code the read ended with, as `last` does in later tests, so it is compared
    // with MUXORA_OK and not with 100.
    uint32_t percent = 0;
    ASSERT_EQ(ParseAsfFile(path.str(), &sink, &percent), MUXORA_OK);
    EXPECT_EQ(percent, MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), in.size());
    uint32_t lastStamp = 0;
    uint32_t video = 0, audio = 0;
    for (const RecordedFrame& out : sink.frames) {
        EXPECT_GE(out.info.timeStamp, lastStamp);
        lastStamp = out.info.timeStamp;
        // The input frame with this stream and time.
        bool isAudio = out.info.frameType == FRAME_AUDIO;
        // Each stream keeps its input order, so the count seen so far gives the input position:
        // the third audio frame, with `audio` at 2, is in[8]. The counters must not move before
        // the checks below have used the index.
        uint32_t index = isAudio ? 6 + audio : video;
        const InFrame& f = in[index];
        EXPECT_EQ(out.info.timeStamp, f.stamp - 1000) << index;
        EXPECT_EQ(out.info.frameType, f.type) << index;
        EXPECT_EQ(out.data, FrameBytes(f, index)) << index;
        // Numbers start at 1 and run separately for video and audio. The increment can sit inside
        // the macro because googletest evaluates the argument once.
        EXPECT_EQ(out.info.frameNumber, isAudio ? ++audio : ++video);
        if (!isAudio) {
            EXPECT_EQ(out.info.width, 352u);
            EXPECT_EQ(out.info.height, 288u);
            EXPECT_FLOAT_EQ(out.info.frameInterval, 40.0f);
        } else {
            EXPECT_FLOAT_EQ(out.info.frameInterval, 40.0f);
        }
    }
    EXPECT_EQ(video, 6u);
    EXPECT_EQ(audio, 10u);
}

// No target file is opened: the output goes to the callback, and the recorded blocks are joined in
// the order they came. The parser has to find the packets without totals from the header.
TEST(AsfParserFrames, AStreamSavedFromTheCallbackIsReadToItsEnd) {
    // The header block as sent has no sizes or counts.
    AsfPacker packer;
    Capture capture;
    Bytes header = AsfHeader(VC_H264, AC_G711A);
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 2048), MUXORA_OK);
    packer.RegisterOutputCallback(Capture::Callback, capture.user());
    packer.Start(STAGE_RUNNING);
    std::vector<InFrame> in = Interleaved();
    for (uint32_t i = 0; i < in.size(); ++i) {
        Bytes data = FrameBytes(in[i], i);
        FrameInfo info = in[i].type == FRAME_AUDIO ? AsfAudioInfo(in[i].stamp) : AsfVideoInfo(in[i].type, in[i].stamp);
        ASSERT_EQ(packer.InputFrame(data.data(), in[i].length, &info), MUXORA_OK);
    }
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
    Bytes stream;
    for (const OutputRecord& r : capture.records) stream.insert(stream.end(), r.bytes.begin(), r.bytes.end());
    ScratchPath path("sent.asf");
    WriteWholeFile(path.str(), stream);
    RecordingPacker sink;
    ASSERT_EQ(ParseAsfFile(path.str(), &sink), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), in.size());
    EXPECT_EQ(sink.frames[0].data, FrameBytes(in[0], 0));
}

TEST(AsfParserFrames, OneStreamFiles) {
    const struct {
        uint32_t videoCodec;
        uint32_t audioCodec;
        size_t frames;
    } cases[] = {{VC_NONE, AC_G711U, 10}, {VC_MPEG4, AC_NONE, 6}, {VC_H264, 0x3000, 6}};  // AMR has no WAVE format tag
    for (const auto& c : cases) {
        ScratchPath path("one.asf");
        WriteAsf(path.str(), Interleaved(), c.videoCodec, c.audioCodec);
        RecordingPacker sink;
        ASSERT_EQ(ParseAsfFile(path.str(), &sink), MUXORA_OK);
        ASSERT_EQ(sink.frames.size(), c.frames);
        for (const RecordedFrame& f : sink.frames) {
            EXPECT_EQ(f.info.frameType == FRAME_AUDIO, c.videoCodec == VC_NONE);
        }
        MediaInfoHeader h{};
        ASSERT_EQ(AsfParser::DescribeFile(path.c_str(), &h), MUXORA_OK);
        EXPECT_EQ(h.systemFormat, SF_ASF);
        EXPECT_EQ(h.videoCodec, c.videoCodec);
        // 0x3000 went in but no audio stream was written, so the description has to say AC_NONE.
        EXPECT_EQ(h.audioCodec, c.audioCodec == 0x3000 ? AC_NONE : c.audioCodec);
    }
}

TEST(AsfParserFrames, AnObjectWhoseStartIsMissingIsPassedOver) {
    ScratchPath path("cut.asf");
    WriteAsf(path.str(), Interleaved(), VC_H264, AC_NONE);
    Bytes file = ReadFileBytes(path.str());
    // Drop the first packet: the file starts inside the I frame.
    size_t first = 413 - 104 + 50;
    file.erase(file.begin() + first, file.begin() + first + 4096);
    WriteWholeFile(path.str(), file);
    RecordingPacker sink;
    ASSERT_EQ(ParseAsfFile(path.str(), &sink), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 5u);  // the P frames
    // Still 40 and not 0: times count from the file's own start, not from the first frame that
    // survives.
    EXPECT_EQ(sink.frames[0].info.timeStamp, 40u);
    EXPECT_EQ(sink.frames[0].data, FrameBytes(Interleaved()[1], 1));
}

// A file in other layouts: a single-payload packet with an explicit packet
// length and byte-sized padding, and a compressed payload of three audio
// objects.
Bytes ForeignFile() {
    // Payload times include the preroll of 2000 ms, so 2000 comes out as 0. Two later tests patch
    // this file at fixed offsets; a field that moves or changes its width here has to be followed
    // there.
    HeaderBlock block;
    block.hasVideo = block.hasAudio = true;
    block.file.prerollMs = 2000;
    block.file.playDuration = 2100 * kTicksPerMs;
    block.file.minPacketSize = block.file.maxPacketSize = 256;
    block.video.kind = STREAM_VIDEO;
    block.video.streamNumber = 3;
    block.video.width = 64;
    block.video.height = 48;
    block.video.compression = RiffCode("MJPG");
    block.audio.kind = STREAM_AUDIO;
    block.audio.streamNumber = 5;
    block.audio.wave.formatTag = 7;
    block.audio.wave.channels = 1;
    block.audio.wave.samplesPerSec = 8000;
    block.audio.wave.avgBytesPerSec = 8000;
    block.audio.wave.bitsPerSample = 8;
    block.data.totalPackets = 2;
    block.data.size = 50 + 2 * 256;
    Bytes out(HeaderObjectSize(block) + 50 + 2 * 256);
    ByteWriter w(out.data(), out.size());
    WriteHeaderBlock(w, block);
    // Packet 0: no error correction; packet length (word), padding (byte);
    // one payload of video stream 3 (key), 100 bytes at 2000 ms.
    Bytes video(100);
    for (uint32_t i = 0; i < 100; ++i) video[i] = static_cast<uint8_t>(i);
    uint8_t* p = w.Take(256);
    ByteWriter pw(p, 256);
    // 0x48 is 0100 1000 in binary: bit 7 clear for no error correction, bits 5 and 6 for a word,
    // bits 3 and 4 for a byte, bit 0 clear for a single payload.
    pw.U8(0x48);
    // Sets the widths of the payload header fields: a byte each for stream number, object number
    // and replicated data length, four bytes for the offset.
    pw.U8(0x5D);
    pw.U16LE(256);
    // The packet header takes 1 + 1 + 2 + 1 + 4 + 2 = 11 bytes and the payload header 1 + 1 + 4 +
    // 1 + 8 = 15, which leaves 130 behind the data.
    pw.U8(256 - 11 - 15 - 100);  // padding behind the payload
    pw.U32LE(0);
    pw.U16LE(0);
    pw.U8(0x83);
    pw.U8(9);
    pw.U32LE(0);
    pw.U8(8);
    pw.U32LE(100);
    pw.U32LE(2000);
    pw.Bytes(video.data(), 100);
    // Packet 1: error correction, multiple payloads; one compressed payload
    // of audio stream 5 (time 2000, delta 20) with three sub-payloads, and a
    // video payload of another object that begins with offset 40 (its
    // start is missing).
    uint8_t* q = w.Take(256);
    ByteWriter qw(q, 256);
    qw.U8(0x82);
    qw.U16LE(0);
    qw.U8(0x11);  // multiple payloads, padding word
    qw.U8(0x5D);
    qw.U16LE(256 - 14 - (8 + 33) - (17 + 10));
    qw.U32LE(0);
    qw.U16LE(0);
    // The low six bits count the payloads, 2; the top two bits make their length fields words.
    qw.U8(0x82);
    qw.U8(5);
    qw.U8(7);
    // In a compressed payload the offset field holds the first object's presentation time, and the
    // replicated data length of 1 marks it as compressed. The one replicated byte is the step, so
    // the objects stand at 2000, 2020 and 2040 ms.
    qw.U32LE(2000);
    qw.U8(1);
    qw.U8(20);
    qw.U16LE(33);
    // Each sub-payload is a length byte and its data: 3 * (1 + 10) = 33, the payload length above.
    for (uint8_t s = 0; s < 3; ++s) {
        qw.U8(10);
        qw.Fill(static_cast<uint8_t>(0xA0 + s), 10);
    }
    qw.U8(3);
    qw.U8(10);
    // The object claims 50 bytes and this piece covers 40 to 49, so bytes 0 to 39 never arrive and
    // no frame may come of it.
    qw.U32LE(40);
    qw.U8(8);
    qw.U32LE(50);
    qw.U32LE(2040);
    qw.U16LE(10);
    qw.Fill(0xEE, 10);
    EXPECT_TRUE(qw.ok());
    EXPECT_TRUE(w.ok());
    return out;
}

TEST(AsfParserFrames, OtherPacketLayoutsAndCompressedPayloads) {
    ScratchPath path("foreign.asf");
    WriteWholeFile(path.str(), ForeignFile());
    RecordingPacker sink;
    ASSERT_EQ(ParseAsfFile(path.str(), &sink), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 4u);
    EXPECT_EQ(sink.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(sink.frames[0].info.timeStamp, 0u);
    EXPECT_EQ(sink.frames[0].data.size(), 100u);
    EXPECT_EQ(sink.frames[0].info.width, 64u);
    for (uint32_t s = 0; s < 3; ++s) {
        const RecordedFrame& a = sink.frames[1 + s];
        EXPECT_EQ(a.info.frameType, FRAME_AUDIO);
        EXPECT_EQ(a.info.timeStamp, 20 * s);
        EXPECT_EQ(a.data, Bytes(10, static_cast<uint8_t>(0xA0 + s)));
    }
    MediaInfoHeader h{};
    ASSERT_EQ(AsfParser::DescribeFile(path.c_str(), &h), MUXORA_OK);
    EXPECT_EQ(h.videoCodec, VC_MJPEG);
    EXPECT_EQ(h.audioCodec, AC_G711U);
    EXPECT_EQ(h.audioBitRate, 64000u);
}

TEST(AsfParserFrames, SizesFromTheFileAreCheckedBeforeUse) {
    // Payload headers that claim more than the object or the packet holds:
    // that object is left out, the others come through.
    ScratchPath path("lies.asf");
    Bytes file = ForeignFile();
    // The packets are the file's last 512 bytes. In packet 0 the packet length is at byte 2 and
    // the object size at 11 + 7 = 18. In packet 1 the compressed payload's length is at 14 + 8 =
    // 22, behind the packet header and the first payload header fields.
    size_t packet0 = file.size() - 2 * 256;
    const struct {
        size_t at;
        uint32_t width;
        uint32_t value;
        size_t frames;
        // The code the read reports at its end. ParseAsfFile itself returns MUXORA_OK in all four
        // cases, so the overflow shows up here.
        uint32_t result;
    } cases[] = {
        {packet0 + 18, 4, 40, 3, MUXORA_OK},                   // video object of 40 < 100 bytes
        {packet0 + 18, 4, 0x7FFFFFFF, 3, MUXORA_E_OVERFLOW},  // beyond any frame buffer
        {packet0 + 2, 2, 0xFFFF, 4, MUXORA_OK},              // packet length above the packet
        {packet0 + 256 + 22, 2, 0xFFFF, 1, MUXORA_OK},       // compressed payload past the packet
    };
    for (const auto& c : cases) {
        Bytes broken = file;
        if (c.width == 4) PutU32LE(&broken[c.at], c.value);
        if (c.width == 2) PutU16LE(&broken[c.at], c.value);
        WriteWholeFile(path.str(), broken);
        RecordingPacker sink;
        uint32_t last = 0;
        ASSERT_EQ(ParseAsfFile(path.str(), &sink, &last), MUXORA_OK) << c.at;
        EXPECT_EQ(sink.frames.size(), c.frames) << c.at;
        EXPECT_EQ(last, c.result) << c.at;
    }
}

TEST(AsfParserFrames, ATruncatedFileEndsItsStreams) {
    ScratchPath path("short.asf");
    WriteAsf(path.str(), Interleaved(), VC_H264, AC_G711A);
    Bytes file = ReadFileBytes(path.str());
    AsfFile whole = ReadAsf(file);
    ASSERT_TRUE(whole.ok);
    // Cut inside the last packet: the count in the header says one more.
    file.resize(whole.headerObjectSize + 50 + (whole.packets.size() - 1) * 4096 + 100);
    WriteWholeFile(path.str(), file);
    RecordingPacker sink;
    uint32_t last = 0;
    ASSERT_EQ(ParseAsfFile(path.str(), &sink, &last), MUXORA_OK);
    EXPECT_EQ(last, MUXORA_OK);
    // Limits instead of an exact count: how many frames lie wholly before the cut depends on how
    // the packer filled its packets.
    EXPECT_GT(sink.frames.size(), 3u);
    EXPECT_LT(sink.frames.size(), Interleaved().size());
}

TEST(AsfParserFrames, APackerThatRefusesEndsTheReadWithItsCode) {
    ScratchPath path("refused.asf");
    WriteAsf(path.str(), Interleaved(), VC_H264, AC_G711A);
    RecordingPacker sink;
    // The sink answers a frame with this code but still records it, so a count of one shows that
    // the parser stopped at the first refusal.
    sink.frameResult = MUXORA_E_FILE;
    uint32_t last = 0;
    ASSERT_EQ(ParseAsfFile(path.str(), &sink, &last), MUXORA_OK);
    EXPECT_EQ(last, MUXORA_E_FILE);
    EXPECT_EQ(sink.frames.size(), 1u);
}

TEST(AsfParserFrames, PercentRisesTo100) {
    ScratchPath path("percent.asf");
    std::vector<InFrame> in;
    for (uint32_t i = 0; i < 400; ++i) in.push_back({i % 25 ? FRAME_P : FRAME_I, 40 * i, 3000});
    WriteAsf(path.str(), in, VC_H264, AC_NONE, 1024);
    RecordingPacker sink;
    std::vector<uint32_t> percents;
    ASSERT_EQ(ParseAsfFile(path.str(), &sink, nullptr, &percents), MUXORA_OK);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
    EXPECT_EQ(sink.frames.size(), 400u);
}

TEST(AsfParserEdges, Answers) {
    AsfParser parser;
    uint32_t percent = 7;
    EXPECT_EQ(parser.GetPercent(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_STOP);
    EXPECT_EQ(parser.OpenSourceFile(nullptr), MUXORA_E_PARA);
    // Has to run before SetTargetPacker: the missing packer is reported first, while the same path
    // gives MUXORA_E_FILE once there is a sink.
    EXPECT_EQ(parser.OpenSourceFile("/nonexistent"), MUXORA_E_HANDLE);  // no packer
    RecordingPacker sink;
    parser.SetTargetPacker(&sink);
    EXPECT_EQ(parser.OpenSourceFile("/nonexistent"), MUXORA_E_FILE);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, nullptr, 0), MUXORA_OK);
    EXPECT_EQ(parser.SetMediaInfo(nullptr, 0), MUXORA_E_PARA);
}

TEST(AsfParserEdges, BrokenHeadersAreRefused) {
    ScratchPath path("broken.asf");
    Bytes good = ForeignFile();
    uint32_t headerSize = static_cast<uint32_t>(good.size() - 50 - 512);
    const struct {
        const char* what;
        size_t at;
        uint64_t value;
        // Selects the patch: 1 flips all bits of one byte, 4 and 8 write `value` in that many
        // bytes, and 0 replaces the codings without using `at` or `value`.
        uint32_t width;
        uint32_t expected;
    } cases[] = {
        {"not a header object", 0, 0, 1, MUXORA_E_FILE},
        {"header size below 30", 16, 29, 8, MUXORA_E_FILE},
        {"header size past the file", 16, 1u << 30, 8, MUXORA_E_FILE},
        {"data object GUID", headerSize, 0, 1, MUXORA_E_FILE},
        {"data object size below 50", headerSize + 16, 49, 8, MUXORA_E_FILE},
        {"packet size 0", 30 + 24 + 72, 0, 4, MUXORA_E_FILE},
        {"packet size beyond 1 MiB", 30 + 24 + 72, 1u << 21, 4, MUXORA_E_FILE},
        {"stream codings no packer takes", 0, 0, 0, MUXORA_E_SUPPORT},
    };
    // Offset 16 is an object's size field, behind its GUID. 30 + 24 + 72 = 126 is the maximum
    // packet size: 30 bytes open the header object, 24 open the file properties object, and the
    // field lies 72 bytes into its data.
    for (const auto& c : cases) {
        Bytes b = good;
        if (c.width == 1) b[c.at] ^= 0xFF;
        if (c.width == 4) PutU32LE(&b[c.at], static_cast<uint32_t>(c.value));
        if (c.width == 8) PutU64LE(&b[c.at], c.value);
        if (c.width == 0) {
            // "MJPG" and format tag 7 become unknown codings.
            for (size_t i = 0; i + 4 <= b.size(); ++i) {
                if (GetU32LE(&b[i]) == RiffCode("MJPG")) PutU32LE(&b[i], RiffCode("WMV3"));
            }
            size_t audio = 30 + 104 + 46 + 78;
            // Guards the computed offset 258: if the header layout moves, the test stops here
            // instead of patching some other field.
            ASSERT_EQ(GetU16LE(&b[audio]), 7u);
            PutU16LE(&b[audio], 0x161);
        }
        WriteWholeFile(path.str(), b);
        RecordingPacker sink;
        EXPECT_EQ(ParseAsfFile(path.str(), &sink), c.expected) << c.what;
        EXPECT_TRUE(sink.frames.empty()) << c.what;
    }
}

TEST(AsfParserEdges, MutatedFilesNeitherCrashNorHang) {
    ScratchPath path("mutated.asf");
    WriteAsf(path.str(), Interleaved(), VC_H264, AC_G711A, 1024);
    Bytes good = ReadFileBytes(path.str());
    // A fixed seed gives the same 200 files in each run, so a failure can be repeated.
    std::mt19937 random(16);
    for (int round = 0; round < 200; ++round) {
        Bytes b = good;
        int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) b[random() % b.size()] = static_cast<uint8_t>(random());
        // Every tenth round also cuts the file, down to nothing if the remainder is 0. The cut
        // comes after the changes because they divide by b.size(), which must not be zero.
        if (round % 10 == 0) b.resize(random() % b.size());
        WriteWholeFile(path.str(), b);
        RecordingPacker sink;
        // The result is not looked at, as any code will do for a damaged file. What counts is that
        // the call returns and that no frame exceeds the size limit.
        ParseAsfFile(path.str(), &sink);
        for (const RecordedFrame& f : sink.frames) EXPECT_LE(f.data.size(), AsfStreamCursor::kMaxObjectSize);
    }
}

}  // namespace
}  // namespace muxora::testing
