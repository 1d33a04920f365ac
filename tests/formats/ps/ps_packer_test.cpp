#include "formats/ps/ps_packer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "formats/ps/ps_test_util.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// In front of an I frame: pack header (20), system header (24), then the
// map's fixed part (8), info length (2), basic and mark descriptors (36) and
// the map length (2) before the first entry's stream_type.
constexpr size_t kVideoStreamTypeAt = 20 + 24 + 8 + 2 + 36 + 2;

struct PackerFixture {
    explicit PackerFixture(uint32_t videoCodec, uint32_t audioCodec = AC_G711A,
                           uint32_t packSize = 5120) {
        MediaInfoHeader h = PsTestHeader(videoCodec, audioCodec);
        Open(&h, packSize);
    }
    PackerFixture(const void* header, uint32_t packSize) { Open(header, packSize); }
    void Open(const void* header, uint32_t packSize) {
        EXPECT_EQ(packer.Init(), MUXORA_OK);
        EXPECT_EQ(packer.SetMediaInfo(header, packSize), MUXORA_OK);
        packer.RegisterOutputCallback(&Capture::Callback, capture.user());
        packer.Start(0);
    }
    uint32_t Input(const Bytes& data, FrameInfo f) {
        return packer.InputFrame(data.data(), static_cast<uint32_t>(data.size()), &f);
    }
    PsPacker packer;
    Capture capture;
};

Bytes Slice(const Bytes& s, size_t from, size_t n) {
    return Bytes(s.begin() + from, s.begin() + from + n);
}

Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// An I frame of 10000 bytes of MPEG-4 visual with pack size 5120.
TEST(PsPacker, IFrameLayoutGoldenBytes) {
    PackerFixture fx(VC_MPEG4);
    Bytes frame = Pattern(10000, 1);
    ASSERT_EQ(fx.Input(frame, VideoFrameInfo(FRAME_I, 7, 1000)), MUXORA_OK);
    ASSERT_EQ(fx.capture.records.size(), 2u);
    EXPECT_EQ(fx.capture.records[0].type, OUTPUT_HEADER);
    EXPECT_EQ(fx.capture.records[1].type, OUTPUT_VIDEO);
    const Bytes& s = fx.capture.records[1].bytes;

    const Bytes pack = {
        0x00, 0x00, 0x01, 0xBA,
        0x44, 0x00, 0x16, 0xFC, 0x84, 0x01,  // SCR base 90000 (1000 ms), extension 0
        0x00, 0xFA, 0x07,                    // program_mux_rate 16001
        0xFE, 0xFF, 0xFF,                    // stuffing length 6
        0x00, 0x00, 0x00, 0x07,              // frame number 7
    };
    const Bytes system = {
        0x00, 0x00, 0x01, 0xBB, 0x00, 0x12,
        0x80, 0x7D, 0x03,                    // rate_bound 16001
        0x04, 0xE1, 0x7F,                    // audio bound 1, locks, video bound 1
        0xE0, 0xE0, 0x80, 0xC0, 0xC0, 0x08, 0xBD, 0xE0, 0x80, 0xBF, 0xE0, 0x80,
    };
    const Bytes map = {
        0x00, 0x00, 0x01, 0xBC, 0x00, 0x5A, 0xE0, 0xFF,
        0x00, 0x24,                          // program_stream_info_length 36
        // basic: mark "QZ", version 2, 2024-02-29 23:59:58.999, private 0x5A
        0x40, 0x0E, 0x51, 0x5A, 0x00, 0x02, 0x18, 0x2E, 0xDF, 0xBE, 0xBF, 0x38, 0x5A,
        0xFF, 0xFF, 0xFF,
        0x41, 0x12, 0x51, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x2C,                          // elementary_stream_map_length 44
        0x10, 0xE0, 0x00, 0x10,              // MPEG-4 visual
        // video: 704x576, progressive, no B, attribute 1, interval 3600 ticks
        0x42, 0x0E, 0x00, 0x00, 0xA0, 0x21, 0x02, 0xC0, 0x02, 0x40, 0x12, 0x1F, 0xFF,
        0x00, 0x1C, 0x21,
        0x90, 0xC0, 0x00, 0x0C,              // G.711 A-law
        0x43, 0x0A, 0x00, 0x00, 0xFE, 0x00, 0x7D, 0x03, 0x03, 0xE8, 0x03, 0xFF,
        0xBD, 0xBD, 0x00, 0x00, 0xBF, 0xBF, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,              // CRC_32 left zero
    };
    const Bytes pes1 = {
        0x00, 0x00, 0x01, 0xE0, 0x13, 0xFA,  // 5120 bytes in all
        0x8C, 0x80, 0x07,                    // priority, aligned; PTS; 7 header bytes
        0x21, 0x00, 0x05, 0xBF, 0x21,        // PTS 90000
        0xFF, 0xFD,                          // piece starts
    };
    const Bytes pes2 = {
        0x00, 0x00, 0x01, 0xE0, 0x13, 0x26,  // 4908 bytes in all
        0x88, 0x00, 0x03,
        0xFF, 0xFF, 0xFA,                    // piece and frame end
    };
    size_t at = 0;
    EXPECT_EQ(Slice(s, at, pack.size()), pack);
    at += pack.size();
    EXPECT_EQ(Slice(s, at, system.size()), system);
    at += system.size();
    EXPECT_EQ(Slice(s, at, map.size()), map);
    at += map.size();
    EXPECT_EQ(Slice(s, at, pes1.size()), pes1);
    EXPECT_EQ(Slice(s, at + 16, 5104), Slice(frame, 0, 5104));
    at += 5120;
    EXPECT_EQ(Slice(s, at, pes2.size()), pes2);
    EXPECT_EQ(Slice(s, at + 12, 4896), Slice(frame, 5104, 4896));
    EXPECT_EQ(s.size(), at + 4908);
}

TEST(PsPacker, BFrameIsPesOnlyWithoutPriority) {
    PackerFixture fx(VC_MPEG4);
    FrameInfo b = VideoFrameInfo(FRAME_B, 9, 80);
    b.scrambling = 1;
    ASSERT_EQ(fx.Input(Pattern(100, 2), b), MUXORA_OK);
    const Bytes& s = fx.capture.records.back().bytes;
    // 14 + 100 + 2 = 116 is a multiple of four: two stuffing bytes.
    const Bytes expected = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x6E, 0x94, 0x80, 0x07,
                            0x21, 0x00, 0x01, 0x38, 0x41, 0xFF, 0xF8};  // PTS 7200
    EXPECT_EQ(Slice(s, 0, expected.size()), expected);
    EXPECT_EQ(s.size(), 116u);
}

TEST(PsPacker, StuffingKeepsSmallPacketsAtMultiplesOfFour) {
    struct Case { uint32_t payload; uint32_t stuffing; };
    // 14-byte header with PTS: 14 + n + 2 rounded up with 3 to 5 stuffing bytes.
    const Case cases[] = {{4, 2}, {5, 5}, {6, 4}, {7, 3}, {8, 2}};
    for (const Case& c : cases) {
        PackerFixture fx(VC_MPEG4);
        ASSERT_EQ(fx.Input(Pattern(c.payload, 3), VideoFrameInfo(FRAME_B, 1, 0)), MUXORA_OK);
        const Bytes& s = fx.capture.records.back().bytes;
        EXPECT_EQ(s[8], 5 + c.stuffing) << c.payload;
        EXPECT_EQ(s.size(), 14 + c.stuffing + c.payload) << c.payload;
        EXPECT_EQ(s.size() % 4, 0u) << c.payload;
        EXPECT_EQ(s[13 + c.stuffing], 0xF8) << c.payload;  // start, end and frame end
    }
}

TEST(PsPacker, PFrameWritesMapBeforePackWhenBCountChanges) {
    PackerFixture fx(VC_MPEG4);
    ASSERT_EQ(fx.Input(Pattern(50, 4), VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    FrameInfo p = VideoFrameInfo(FRAME_P, 2, 40);
    p.bFrameCount = 2;
    ASSERT_EQ(fx.Input(Pattern(50, 5), p), MUXORA_OK);
    const Bytes& s = fx.capture.records.back().bytes;
    ASSERT_GT(s.size(), 150u);
    EXPECT_EQ(s[3], 0xBC);
    size_t mapLength = 6 + (s[4] << 8 | s[5]);
    EXPECT_EQ(s[mapLength + 3], 0xBA);
    EXPECT_EQ(s[62] & 0x60, 0x40);  // B-frame count 2 in the video descriptor flags
    // The same count again: only a pack header.
    ASSERT_EQ(fx.Input(Pattern(50, 6), p), MUXORA_OK);
    EXPECT_EQ(fx.capture.records.back().bytes[3], 0xBA);
    EXPECT_EQ(fx.capture.records.back().bytes[23], 0xE0);
}

// A frame number whose low bytes are 00 00 01 is followed by an empty padding
// packet, one of 256 to 511 (00 00 01 xx behind the two 0xFF) by a padding
// packet of six bytes and an empty one: a reader that scans for start codes
// and takes the prefix for a unit's start steps over them to the next unit.
TEST(PsPacker, FrameNumberFormingStartCodeGetsPadding) {
    const Bytes empty = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x00};
    const Bytes six = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes none;
    struct Case { uint32_t number; Bytes padding; };
    const Case cases[] = {{1, empty},       {0x05000001, empty}, {0x100, Join(six, empty)},
                          {0x1BC, Join(six, empty)}, {0x1FF, Join(six, empty)}, {0x200, none},
                          {0xFF, none},     {0x10001, none},     {2, none}, {0, none}};
    for (const Case& c : cases) {
        PackerFixture fx(VC_MPEG4);
        ASSERT_EQ(fx.Input(Pattern(20, 1), VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
        ASSERT_EQ(fx.Input(Pattern(20, 2), VideoFrameInfo(FRAME_P, c.number, 40)), MUXORA_OK);
        const Bytes& s = fx.capture.records.back().bytes;
        EXPECT_EQ(GetU32BE(s.data() + 16), c.number);
        EXPECT_EQ(Slice(s, 20, c.padding.size()), c.padding) << c.number;
        EXPECT_EQ(s[20 + c.padding.size() + 3], 0xE0) << c.number;
    }
}

TEST(PsPacker, AdtsHeaderInFrontOfAac) {
    MediaInfoHeader h = PsTestHeader(VC_NONE, AC_AAC);
    h.audioChannels = 2;
    h.audioSampleRate = 44100;
    PackerFixture fx(&h, 5120);
    Bytes aac = Pattern(300, 7);
    ASSERT_EQ(fx.Input(aac, AudioFrameInfo(0)), MUXORA_OK);
    Bytes s = fx.capture.Stream();
    std::vector<PesPacket> pes = WalkPesPackets(s);
    ASSERT_EQ(pes.size(), 1u);
    // ADTS frame_length has 13 bits: a larger raw frame is refused.
    EXPECT_EQ(fx.Input(Pattern(0x1FFF - 7, 8), AudioFrameInfo(40)), MUXORA_OK);
    size_t records = fx.capture.records.size();
    EXPECT_EQ(fx.Input(Pattern(0x1FFF - 6, 8), AudioFrameInfo(80)), MUXORA_E_PARA);
    EXPECT_EQ(fx.capture.records.size(), records);
    // LC, 44100 Hz (index 4), 2 channels, frame_length 307, fullness 0x7FF.
    const Bytes adts = {0xFF, 0xF9, 0x50, 0x80, 0x26, 0x7F, 0xFC};
    EXPECT_EQ(Slice(s, pes[0].offset + pes[0].headerLength, 7), adts);
    EXPECT_EQ(Slice(s, pes[0].offset + pes[0].headerLength + 7, 300), aac);
}

// Audio only: each frame gets a pack header, the first of a run and every
// 25th the system header and a map listing H.264 and the audio.
TEST(PsPacker, AudioOnlyPacing) {
    struct Case { uint32_t frameNumber; uint32_t index; bool headers; };
    const Case cases[] = {
        {0xFFFFFFFFu, 0, true}, {0xFFFFFFFFu, 1, false}, {0xFFFFFFFFu, 24, false},
        {0xFFFFFFFFu, 25, true}, {50, 3, true}, {51, 0, true}, {52, 4, false},
    };
    for (const Case& c : cases) {
        PackerFixture fx(VC_NONE, AC_G711U);
        FrameInfo f = AudioFrameInfo(0);
        f.frameNumber = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < c.index; ++i) ASSERT_EQ(fx.Input(Pattern(160, i), f), MUXORA_OK);
        f.frameNumber = c.frameNumber;
        ASSERT_EQ(fx.Input(Pattern(160, 99), f), MUXORA_OK);
        const Bytes& s = fx.capture.records.back().bytes;
        EXPECT_EQ(fx.capture.records.back().type, OUTPUT_AUDIO);
        EXPECT_EQ(s[3], 0xBA);
        EXPECT_EQ(s[23], c.headers ? 0xBB : 0xC0) << c.frameNumber << " " << c.index;
        if (c.headers) {
            const Bytes map = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x12, 0xE0, 0xFF, 0x00, 0x00,
                               0x00, 0x08, 0x1B, 0xE0, 0x00, 0x00, 0x91, 0xC0, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00};
            EXPECT_EQ(Slice(s, 44, map.size()), map);
        }
    }
}

TEST(PsPacker, RefusedFramesEmitNothing) {
    struct Case { uint32_t videoCodec; uint32_t frameType; uint32_t length; uint16_t tag; uint32_t rc; };
    const Case cases[] = {
        {VC_MPEG4, 0, 10, 0, MUXORA_E_SUPPORT},
        {VC_MPEG4, 6, 10, 0, MUXORA_E_SUPPORT},
        {VC_MPEG4, FRAME_AUDIO, 10, 0, MUXORA_E_SUPPORT},  // before the first I frame
        {VC_H264, FRAME_I, 3, 0, MUXORA_E_PRECONDITION},
        {9, FRAME_I, 10, 0, MUXORA_E_SUPPORT},
        {VC_MPEG4, FRAME_PRIVATE, 3, 0x0002, MUXORA_E_PRECONDITION},
        {VC_MPEG4, FRAME_PRIVATE, 8, 0x0006, MUXORA_E_SUPPORT},
    };
    for (const Case& c : cases) {
        PackerFixture fx(c.videoCodec);
        Bytes frame = Pattern(c.length, 8);
        if (c.length >= 2) { frame[0] = c.tag >> 8; frame[1] = c.tag & 0xFF; }
        if (c.videoCodec == VC_H264 && c.length >= 3) frame[0] = frame[1] = frame[2] = 0;
        FrameInfo f = VideoFrameInfo(c.frameType, 0, 0);
        EXPECT_EQ(fx.Input(frame, f), c.rc) << c.videoCodec << "/" << c.frameType;
        EXPECT_TRUE(fx.capture.records.empty());
    }
}

TEST(PsPacker, PrivateFrameOnStreamBD) {
    PackerFixture fx(VC_MPEG4);
    Bytes frame = Pattern(40, 9);
    frame[0] = 0x00;
    frame[1] = 0x0B;
    ASSERT_EQ(fx.Input(frame, VideoFrameInfo(FRAME_PRIVATE, 0, 0)), MUXORA_OK);
    EXPECT_EQ(fx.capture.records.back().type, OUTPUT_PRIVATE);
    EXPECT_EQ(fx.capture.records.back().bytes[3], 0xBD);
}

TEST(PsPacker, PackSizeRange) {
    struct Case { uint32_t requested; uint32_t used; };
    const Case cases[] = {{0, 5120}, {9000, 5120}, {1023, 5120}, {1024, 1024}, {8192, 8192}};
    for (const Case& c : cases) {
        PackerFixture fx(VC_MPEG4, AC_G711A, c.requested);
        ASSERT_EQ(fx.Input(Pattern(20000, 10), VideoFrameInfo(FRAME_B, 0, 0)), MUXORA_OK);
        std::vector<PesPacket> pes = WalkPesPackets(fx.capture.records.back().bytes);
        ASSERT_GE(pes.size(), 2u);
        EXPECT_EQ(pes[0].length, c.used) << c.requested;
        EXPECT_EQ(pes[1].length, c.used) << c.requested;
    }
}

// H.264: a piece per NAL unit with a four-byte start code; only the first
// carries the PTS, only the last the frame end.
TEST(PsPacker, H264FrameSplitAtStartCodes) {
    PackerFixture fx(VC_H264);
    Bytes frame = {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 4, 5, 0, 0, 1, 0x06, 7,
                   0, 0, 0, 1, 0x65};
    Bytes idr = Pattern(60, 11);
    frame.insert(frame.end(), idr.begin(), idr.end());
    ASSERT_EQ(fx.Input(frame, VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    Bytes s = fx.capture.Stream();
    std::vector<PesPacket> pes = WalkPesPackets(s);
    ASSERT_EQ(pes.size(), 3u);
    const uint32_t pieceLengths[] = {8, 12, 65};  // the 3-byte start code stays inside
    const uint8_t marks[] = {0xFC, 0xFC, 0xF8};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pes[i].hasPts, i == 0);
        EXPECT_EQ(pes[i].length - pes[i].headerLength, pieceLengths[i]);
        EXPECT_EQ(pes[i].lastHeaderByte, marks[i]);
        EXPECT_EQ(s[pes[i].offset + 6] & 0x04, 0x04);  // each piece aligned
    }
    EXPECT_EQ(s[kVideoStreamTypeAt], 0x1B);
}

TEST(PsPacker, HeaderRecordFirstAndAgainAfterStop) {
    PackerFixture fx(VC_MPEG4);
    ASSERT_EQ(fx.Input(Pattern(20, 1), VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(20, 2), VideoFrameInfo(FRAME_P, 1, 40)), MUXORA_OK);
    fx.packer.Stop();
    EXPECT_EQ(fx.Input(Pattern(20, 2), VideoFrameInfo(FRAME_P, 1, 40)), MUXORA_E_STOP);
    fx.packer.Start(0);
    ASSERT_EQ(fx.Input(Pattern(20, 3), VideoFrameInfo(FRAME_I, 2, 80)), MUXORA_OK);
    std::vector<uint32_t> types;
    for (const OutputRecord& r : fx.capture.records) types.push_back(r.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{OUTPUT_HEADER, OUTPUT_VIDEO, OUTPUT_VIDEO,
                                            OUTPUT_HEADER, OUTPUT_VIDEO}));
    const Bytes& h = fx.capture.records[0].bytes;
    ASSERT_EQ(h.size(), 40u);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(h[8], SF_PS);
    EXPECT_EQ(h[10], VC_MPEG4);
}

// A frame larger than the output buffer leaves in several records of its
// type that together carry the whole frame.
TEST(PsPacker, OversizedFrameLeavesInSeveralRecords) {
    PackerFixture fx(VC_MPEG4);
    Bytes frame = Pattern(1500000, 12);
    ASSERT_EQ(fx.Input(frame, VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    ASSERT_EQ(fx.capture.records.size(), 3u);
    EXPECT_EQ(fx.capture.records[1].type, OUTPUT_VIDEO);
    EXPECT_EQ(fx.capture.records[2].type, OUTPUT_VIDEO);
    Bytes s = fx.capture.Stream();
    Bytes payload;
    for (const PesPacket& p : WalkPesPackets(s)) {
        payload.insert(payload.end(), s.begin() + p.offset + p.headerLength,
                       s.begin() + p.offset + p.length);
    }
    EXPECT_EQ(payload, frame);
}

TEST(PsPacker, TargetFileStartsWithHeaderAndSwitchesAtIFrame) {
    ScratchPath first("first.ps"), second("second.ps");
    PackerFixture fx(VC_MPEG4);
    ASSERT_EQ(fx.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(20, 1), VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    ASSERT_EQ(fx.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(20, 2), VideoFrameInfo(FRAME_P, 1, 40)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(20, 3), VideoFrameInfo(FRAME_I, 2, 80)), MUXORA_OK);
    fx.packer.Stop();
    Bytes a = ReadFileBytes(first.str()), b = ReadFileBytes(second.str());
    ASSERT_GT(a.size(), 40u);
    ASSERT_GT(b.size(), 60u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(b[40 + 19], 2);   // the new file begins with the I frame's pack header
    EXPECT_EQ(b[40 + 20 + 3], 0xBB);
    std::vector<uint32_t> headers;
    for (const OutputRecord& r : fx.capture.records) headers.push_back(r.type == OUTPUT_HEADER);
    EXPECT_EQ(headers, (std::vector<uint32_t>{1, 0, 0, 1, 0}));
}

// Without video no I frame comes: the switch happens at the next frame,
// and the new file starts with system header and map.
TEST(PsPacker, AudioOnlySwitchesAtNextFrame) {
    ScratchPath first("first.ps"), second("second.ps");
    PackerFixture fx(VC_NONE, AC_G711A);
    ASSERT_EQ(fx.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(fx.Input(Pattern(160, i), AudioFrameInfo(40 * i)), MUXORA_OK);
    ASSERT_EQ(fx.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(160, 9), AudioFrameInfo(120)), MUXORA_OK);
    fx.packer.Stop();
    Bytes b = ReadFileBytes(second.str());
    ASSERT_GT(b.size(), 40u + 44u);
    EXPECT_EQ(b[40 + 3], 0xBA);
    EXPECT_EQ(b[40 + 20 + 3], 0xBB);
    EXPECT_EQ(b[40 + 44 + 3], 0xBC);
    // header; pack, system header, map (24) and PES (14 + 2 + 160); then
    // two frames of pack header and PES
    EXPECT_EQ(ReadFileBytes(first.str()).size(), 40u + (20 + 24 + 24 + 176) + 2 * (20 + 176));
}

// Switches asked for from another thread while frames are packed: every
// file begins with the header, then an I frame's pack and system headers
// (or nothing, when the first I frame already went to the other file).
TEST(PsPacker, SwitchRequestsFromAnotherThread) {
    ScratchPath a("a.ps"), b("b.ps");
    PackerFixture fx(VC_MPEG4);
    ASSERT_EQ(fx.packer.OpenTargetFile(a.c_str()), MUXORA_OK);
    struct Asker {
        PsPacker* packer;
        const char* paths[2];
        std::atomic<bool> done{false};
        static void Run(void* self) {
            Asker* asker = static_cast<Asker*>(self);
            for (int i = 0; i < 200; ++i) asker->packer->SwitchTargetFile(asker->paths[i % 2]);
            asker->done = true;
        }
    } asker{&fx.packer, {a.c_str(), b.c_str()}};
    ThreadHandle thread = ThreadCreate(&Asker::Run, &asker);
    ASSERT_NE(thread, nullptr);
    for (uint32_t n = 0; n < 400 || !asker.done; ++n) {
        ASSERT_EQ(fx.Input(Pattern(100, n), VideoFrameInfo(n % 4 ? FRAME_P : FRAME_I, n, 40 * n)),
                  MUXORA_OK);
    }
    ThreadJoin(thread);
    ThreadClose(thread);
    fx.packer.Stop();
    for (const ScratchPath* path : {&a, &b}) {
        Bytes s = ReadFileBytes(path->str());
        if (s.empty()) continue;  // never switched to
        ASSERT_GE(s.size(), 40u) << path->str();
        EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
        if (s.size() == 40) continue;  // left at once for the other file
        ASSERT_GT(s.size(), 64u) << path->str();
        EXPECT_EQ(s[40 + 3], 0xBA);
        // A frame number that forms a start code in the stuffing (1, 256 to
        // 511) puts padding packets between the pack and system headers.
        size_t at = 40 + 20;
        while (at + 6 <= s.size() && s[at + 3] == 0xBE) at += 6 + (s[at + 4] << 8 | s[at + 5]);
        ASSERT_LT(at + 3, s.size()) << path->str();
        EXPECT_EQ(s[at + 3], 0xBB);
    }
}

TEST(PsPacker, SwitchPathLimits) {
    PsPacker packer;
    EXPECT_EQ(packer.SwitchTargetFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(packer.SwitchTargetFile(("/tmp/" + std::string(254, 'a')).c_str()), MUXORA_OK);
    EXPECT_EQ(packer.SwitchTargetFile(std::string(260, 'a').c_str()), MUXORA_E_OVERFLOW);
}

TEST(PsPacker, WriteFailuresAreReported) {
    PackerFixture fx(VC_MPEG4);
    EXPECT_EQ(fx.packer.OpenTargetFile("/nonexistent-dir/out.ps"), MUXORA_E_FILE);
    // The stream header waits in the file's buffer; a frame larger than
    // the buffer is written, and fails, in its call. The failed file keeps
    // its failure: every frame answers it, and Stop.
    EXPECT_EQ(fx.packer.OpenTargetFile("/dev/full"), MUXORA_OK);
    EXPECT_EQ(fx.Input(Pattern(300000, 1), VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_E_FILE);
    EXPECT_EQ(fx.Input(Pattern(20, 2), VideoFrameInfo(FRAME_P, 1, 40)), MUXORA_E_FILE);
    EXPECT_EQ(fx.packer.Stop(), MUXORA_E_FILE);
    ScratchPath path("fail.ps");
    ASSERT_EQ(fx.packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(20, 1), VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    const size_t before = ReadFileBytes(path.str()).size();
    // A switch to a path that cannot be created is refused at once, and the
    // current file goes on.
    EXPECT_EQ(fx.packer.SwitchTargetFile("/nonexistent-dir/next.ps"), MUXORA_E_FILE);
    EXPECT_EQ(fx.Input(Pattern(20, 3), VideoFrameInfo(FRAME_I, 1, 40)), MUXORA_OK);
    EXPECT_EQ(fx.packer.TakeSwitchFailure(), MUXORA_OK);
    EXPECT_EQ(fx.Input(Pattern(20, 4), VideoFrameInfo(FRAME_P, 2, 80)), MUXORA_OK);
    EXPECT_EQ(fx.packer.Stop(), MUXORA_OK);
    EXPECT_GT(ReadFileBytes(path.str()).size(), before);
}

// The first frame decides between the device coding and H.264 carried
// under the device code.
TEST(PsPacker, VideoCodecRefinedByFrameContent) {
    PackerFixture device(VC_DEVICE);
    Bytes annexB = {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5};
    ASSERT_EQ(device.Input(annexB, VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    EXPECT_EQ(device.capture.records[0].bytes[10], 0x00);  // header: VC_H264 = 0x0100
    EXPECT_EQ(device.capture.records[0].bytes[11], 0x01);
    PackerFixture h264(VC_H264);
    Bytes tagged = {0x04, 0x10, 0, 0, 1, 2, 3, 4};
    ASSERT_EQ(h264.Input(tagged, VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    EXPECT_EQ(h264.capture.records[0].bytes[10], VC_DEVICE);
    EXPECT_EQ(h264.capture.records[1].bytes[kVideoStreamTypeAt], 0xB0);
}

TEST(PsPacker, LegacyHeaderIsConverted) {
    LegacyHeader legacy = {};
    std::memcpy(legacy.magic, "4MSQ", 4);
    legacy.audioChannelWord = 0x1001;
    legacy.audioBits = 8;
    legacy.audioSampleRate = 8000;
    legacy.audioCodec = 0x00017110;
    PackerFixture fx(&legacy, 0);
    ASSERT_EQ(fx.Input(Pattern(30, 1), VideoFrameInfo(FRAME_I, 0, 0)), MUXORA_OK);
    MediaInfoHeader h;
    std::memcpy(&h, fx.capture.records[0].bytes.data(), 40);
    EXPECT_EQ(std::memcmp(h.magic, "IMZQ", 4), 0);
    EXPECT_EQ(h.systemFormat, SF_PS);
    EXPECT_EQ(h.videoCodec, VC_MPEG4);
    EXPECT_EQ(h.audioCodec, AC_G711U);
    EXPECT_EQ(h.audioChannels, 1);
    EXPECT_EQ(h.audioBitsPerSample, 8);
    EXPECT_EQ(h.audioSampleRate, 8000u);
}

}  // namespace
}  // namespace muxora::testing
