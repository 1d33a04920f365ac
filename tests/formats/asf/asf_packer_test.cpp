// AsfPacker: the header block, data packets and index it writes, byte for
// byte where the layout is fixed, and its answers at the edges.
#include <gtest/gtest.h>

#include <string>

#include "core/byte_io.h"
#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_test_support.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

using namespace asf;

// A packer that is already started and delivers to a capture instead of a file. Tests that want a
// file open one on the same packer afterwards, and the frame helpers hand back InputFrame's answer
// unchanged.
struct PackRun {
    AsfPacker packer;
    Capture capture;

    explicit PackRun(uint32_t videoCodec = VC_H264, uint32_t audioCodec = AC_G711A,
                     uint32_t packSize = 4096) {
        Bytes header = AsfHeader(videoCodec, audioCodec);
        // Non-fatal checks, because gtest's ASSERT macros return from the enclosing function and
        // cannot be used in a constructor.
        EXPECT_EQ(packer.Init(), MUXORA_OK);
        EXPECT_EQ(packer.SetMediaInfo(header.data(), packSize), MUXORA_OK);
        packer.RegisterOutputCallback(Capture::Callback, capture.user());
        packer.Start(STAGE_RUNNING);
    }
    uint32_t Video(uint32_t length, uint32_t type, uint32_t stamp, float interval = 40.0f) {
        Bytes frame(length);
        // As 7 is odd, 256 neighbouring bytes are all different, and the type shifts the pattern.
        // A piece put at a wrong offset shows up unless it is off by a multiple of 256.
        for (uint32_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 7 + type);
        FrameInfo info = AsfVideoInfo(type, stamp, interval);
        return packer.InputFrame(frame.data(), length, &info);
    }
    uint32_t Audio(uint32_t length, uint32_t stamp, float interval = 40.0f) {
        Bytes frame(length, 0xD5);
        FrameInfo info = AsfAudioInfo(stamp, interval);
        return packer.InputFrame(frame.data(), length, &info);
    }
    // Header block and packets as one stream.
    Bytes Out() const {
        // Records are joined in the order they were delivered, header block first, which gives
        // ReadAsf the same sequence as a file.
        Bytes out;
        for (const OutputRecord& r : capture.records) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
        return out;
    }
};

// The header block for H.264 (352x288) and G.711 A-law (mono, 8 bits,
// 8000 Hz, 64 kbit/s) over 4096-byte packets, built at the first frame.
const char kHeaderBlock[] = R"(
    [Header Object]
    30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C  9D 01 00 00 00 00 00 00 [size 413]
    04 00 00 00 [objects] 01 02
    [File Properties Object]
    A1 DC AB 8C 47 A9 CF 11 8E E4 00 C0 0C 20 53 65  68 00 00 00 00 00 00 00
    00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 [file ID]
    CF 01 00 00 00 00 00 00 [file size 463]  00 00 00 00 00 00 00 00 [creation]
    00 00 00 00 00 00 00 00 [packets]  80 C3 C9 01 00 00 00 00 [play 3000 ms]
    00 00 00 00 00 00 00 00 [send]  B8 0B 00 00 00 00 00 00 [preroll 3000]
    01 00 00 00 [broadcast] 00 10 00 00 00 10 00 00 [packet sizes] 01 FA 00 00 [64001]
    [Header Extension Object]
    B5 03 BF 5F 2E A9 CF 11 8E E3 00 C0 0C 20 53 65  2E 00 00 00 00 00 00 00
    11 D2 D3 AB BA A9 CF 11 8E E6 00 C0 0C 20 53 65  06 00  00 00 00 00
    [Stream Properties Object, audio]
    91 07 DC B7 B7 A9 CF 11 8E E6 00 C0 0C 20 53 65  68 00 00 00 00 00 00 00
    40 9E 69 F8 4D 5B CF 11 A8 FD 00 80 5F 5C 44 2B [audio media]
    50 CD C3 BF 8F 61 CF 11 8B B2 00 AA 00 B4 E2 20 [audio spread]
    00 00 00 00 00 00 00 00 [time offset] 12 00 00 00 08 00 00 00 02 00 [stream 2] 00 00 00 00
    06 00 01 00 40 1F 00 00 40 1F 00 00 01 00 08 00 00 00 [A-law, 1 ch, 8000 Hz, block 1, 8 bits]
    01 01 00 01 00 01 00 00 [span 1, packet and chunk 1, silence 1 byte]
    [Stream Properties Object, video]
    91 07 DC B7 B7 A9 CF 11 8E E6 00 C0 0C 20 53 65  81 00 00 00 00 00 00 00
    C0 EF 19 BC 4D 5B CF 11 A8 FD 00 80 5F 5C 44 2B [video media]
    00 57 FB 20 55 5B CF 11 A8 FD 00 80 5F 5C 44 2B [no error correction]
    00 00 00 00 00 00 00 00  33 00 00 00 00 00 00 00 01 00 [stream 1] 00 00 00 00
    60 01 00 00 20 01 00 00 02 28 00 [352x288, format data 40]
    28 00 00 00 60 01 00 00 20 01 00 00 01 00 18 00 48 32 36 34 ["H264"]
    00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
    [Data Object header]
    36 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C  00 00 00 00 00 00 00 00
    00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 01 01
)";

TEST(AsfPackerBytes, HeaderBlockWithBothStreamsIs463BytesAndSentOnce) {
    PackRun run;
    ASSERT_EQ(run.Audio(320, 0), MUXORA_OK);  // audio first: the sizes come later
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    ASSERT_FALSE(run.capture.records.empty());
    const OutputRecord& first = run.capture.records[0];
    EXPECT_EQ(first.type, OUTPUT_HEADER);
    Bytes expected = Hex(kHeaderBlock);
    ASSERT_EQ(expected.size(), 463u);
    // Width and height are taken only from an I frame before the block.
    PackRun withSize;
    ASSERT_EQ(withSize.Video(100, FRAME_I, 0), MUXORA_OK);
    ASSERT_EQ(withSize.Audio(320, 0), MUXORA_OK);
    EXPECT_EQ(withSize.capture.records.size(), 0u);  // nothing until a packet is full
    ASSERT_EQ(withSize.packer.Stop(), MUXORA_OK);
    ASSERT_GE(withSize.capture.records.size(), 2u);
    EXPECT_EQ(withSize.capture.records[0].bytes, expected);
    // Audio first: the same block without the picture size.
    Bytes noSize = expected;
    // Width and height each appear twice in the video stream's properties: at 362 and 366 in the
    // picture fields, at 377 and 381 in the format data. The video object starts at 30 + 104 + 46
    // + 104 = 284 and its picture fields 78 bytes later. Clearing two bytes is enough, as 352 and
    // 288 leave the upper two at zero.
    for (size_t at : {size_t{362}, size_t{366}, size_t{377}, size_t{381}}) {
        noSize[at] = 0;
        noSize[at + 1] = 0;
    }
    EXPECT_EQ(first.bytes, noSize);
    // A later run of the same packer sends no second header record.
    ASSERT_EQ(withSize.packer.Start(STAGE_RUNNING), MUXORA_OK);
    ASSERT_EQ(withSize.Video(100, FRAME_I, 0), MUXORA_OK);
    ASSERT_EQ(withSize.packer.Stop(), MUXORA_OK);
    size_t headers = 0;
    for (const OutputRecord& r : withSize.capture.records) headers += r.type == OUTPUT_HEADER;
    EXPECT_EQ(headers, 1u);
}

// Packet header fields in our layout: flags, padding, send time, duration,
// payload flags with the payload count.
Bytes PacketHead(uint32_t padding, uint32_t sendTime, uint32_t duration, uint32_t payloads) {
    // Fourteen bytes: padding at 5, send time at 7, duration at 11 and the payload count at 13.
    // The count shares its byte with the 0x80 flag, so two payloads give 0x82 and the value passed
    // must stay within 63, the low six bits.
    Bytes b = {0x82, 0, 0, 0x91, 0x5D, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutU16LE(&b[5], padding);
    PutU32LE(&b[7], sendTime);
    PutU16LE(&b[11], duration);
    b[13] = static_cast<uint8_t>(0x80 | payloads);
    return b;
}

// Seventeen bytes in front of every payload. The 8 at offset 6 is the length of the two fields
// behind it, object size and presentation time, four bytes each. The top bit of the stream byte
// marks a key frame: 0x81 is a key frame of stream 1, 0x01 another frame of it.
Bytes PayloadHead(uint8_t streamByte, uint8_t object, uint32_t offset, uint32_t size,
                  uint32_t presentation, uint32_t length) {
    Bytes b(17);
    b[0] = streamByte;
    b[1] = object;
    PutU32LE(&b[2], offset);
    b[6] = 8;
    PutU32LE(&b[7], size);
    PutU32LE(&b[11], presentation);
    PutU16LE(&b[15], length);
    return b;
}

// Does no bounds check: `b` must hold at least at + n bytes.
Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

TEST(AsfPackerBytes, IFrameOf10000BytesOver4096BytePackets) {
    PackRun run(VC_H264, AC_NONE);
    ASSERT_EQ(run.Video(10000, FRAME_I, 0), MUXORA_OK);
    ASSERT_EQ(run.Video(100, FRAME_P, 40), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);  // emits the open packet
    const auto& r = run.capture.records;
    // The header record and three packets: 10000 = 4065 + 4065 + 1870. The P frame needs no packet
    // of its own because the third one has room left.
    ASSERT_EQ(r.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(r[i].type, OUTPUT_VIDEO);
        EXPECT_EQ(r[i].bytes.size(), 4096u);
    }
    // 4096 - 14 - 17 = 4065 bytes a packet, then the rest.
    EXPECT_EQ(Slice(r[1].bytes, 0, 31), Hex("82 00 00 91 5D 00 00 [no padding] 00 00 00 00 28 00 [40 ms] 81"
                                            "81 [key, stream 1] 01 00 00 00 00 08 10 27 00 00 [10000]"
                                            "B8 0B 00 00 [3000] E1 0F [4065]"));
    EXPECT_EQ(Slice(r[2].bytes, 0, 31), Hex("82 00 00 91 5D 00 00 00 00 00 00 28 00 81"
                                            "81 01 E1 0F 00 00 [offset 4065] 08 10 27 00 00 B8 0B 00 00 E1 0F"));
    // The rest (1870 bytes) and the P frame share the last packet, closed at
    // the stop with the duration as its send time.
    const Bytes& last = r[3].bytes;
    // 2078 bytes are left after the packet head, two payload heads and the data of both frames.
    uint32_t padding = 4096 - 14 - 17 - 1870 - 17 - 100;
    // The duration is 80 ms, two frames of 40 ms each. The packets that filled up carry send time
    // 0 and duration 40 instead.
    EXPECT_EQ(Slice(last, 0, 14), PacketHead(padding, 80, 1, 2));
    // 8130 is the two full pieces of 4065 bytes before this one. Object number, object size and
    // presentation time repeat in all three pieces; the offset and the length tell them apart.
    EXPECT_EQ(Slice(last, 14, 17), PayloadHead(0x81, 1, 8130, 10000, 3000, 1870));
    EXPECT_EQ(Slice(last, 14 + 17 + 1870, 17), PayloadHead(0x01, 2, 0, 100, 3040, 100));
    EXPECT_EQ(Slice(last, 4096 - padding, padding), Bytes(padding, 0));
    // The frame's bytes arrive whole at their offsets.
    AsfFile f = ReadAsf(run.Out());
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.payloads.size(), 4u);
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
        // What has been joined so far is the offset the next piece must carry, so a gap, an
        // overlap or a change of order fails here.
        EXPECT_EQ(f.payloads[i].payload.offset, joined.size());
        joined.insert(joined.end(), f.payloads[i].data.begin(), f.payloads[i].data.end());
    }
    ASSERT_EQ(joined.size(), 10000u);
    // Recomputes the pattern from PackRun::Video. ASSERT stops at the first wrong byte instead of
    // reporting thousands.
    for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(joined[i], static_cast<uint8_t>(i * 7 + FRAME_I));
}

TEST(AsfPackerBytes, G711FrameIsOneMediaObjectAndTheClockFollowsTheStamps) {
    PackRun run(VC_H264, AC_G711A);
    ASSERT_EQ(run.Audio(320, 1000), MUXORA_OK);
    ASSERT_EQ(run.Audio(320, 1040), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    ASSERT_EQ(run.capture.records.size(), 2u);
    const Bytes& p = run.capture.records[1].bytes;
    uint32_t padding = 4096 - 14 - 2 * (17 + 320);
    // The declared video stream never gets a frame, yet the audio is packed and sent at the stop.
    // It keeps stream number 2, because video was declared as stream 1.
    EXPECT_EQ(Slice(p, 0, 14), PacketHead(padding, 80, 1, 2));
    // The first stamp, 1000, becomes the zero of the clock: 1000 maps to the 3000 ms preroll and
    // 1040 to 3040. The second payload starts 337 bytes further on, a 17-byte head and 320 bytes
    // of data.
    EXPECT_EQ(Slice(p, 14, 17), PayloadHead(0x02, 1, 0, 320, 3000, 320));
    EXPECT_EQ(Slice(p, 14 + 337, 17), PayloadHead(0x02, 2, 0, 320, 3040, 320));
}

TEST(AsfPackerBytes, AudioLongerThanAPacketIsCutIntoWholeMediaObjects) {
    // 1024-byte packets: pieces of 1024 - 31 = 993 bytes, one per packet.
    PackRun run(VC_NONE, AC_G711U, 1024);
    ASSERT_EQ(run.Audio(2100, 0, 0.0f), MUXORA_OK);  // no interval: 2100 bytes at 8000 B/s
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    AsfFile f = ReadAsf(run.Out());
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.payloads.size(), 3u);
    const uint32_t sizes[] = {993, 993, 114};
    // Fractions are dropped: the second piece starts at 124.125 ms and the third, after 1986
    // bytes, at 248.25 ms.
    const uint32_t times[] = {3000, 3124, 3248};  // 993 bytes last 124.125 ms
    for (size_t i = 0; i < 3; ++i) {
        const Payload& p = f.payloads[i].payload;
        EXPECT_EQ(p.streamNumber, 1u);  // audio alone is stream 1
        // Unlike a video frame, whose pieces share one object number and differ in offset, each
        // audio piece is an object of its own, with its own number, offset 0 and its own size and
        // time.
        EXPECT_EQ(p.mediaObjectNumber, i + 1);
        EXPECT_EQ(p.offset, 0u);
        EXPECT_EQ(p.mediaObjectSize, sizes[i]);
        EXPECT_EQ(p.presentationMs, times[i]);
    }
    // 7 is the WAVE format tag of G.711 mu-law; the A-law header block above carries 6.
    EXPECT_EQ(f.header.audio.wave.formatTag, 7u);
    // The last packet's send time is the duration: 2100 bytes = 262 ms.
    EXPECT_EQ(GetU32LE(&f.packets.back()[7]), 262u);
}

TEST(AsfPackerBytes, PackSizes) {
    const struct {
        uint32_t packSize;
        uint32_t packetSize;
    } cases[] = {{0, 4096}, {9000, 4096}, {1024, 1024}, {8192, 8192}, {1023, 4096}};
    for (const auto& c : cases) {
        PackRun run(VC_H264, AC_NONE, c.packSize);
        EXPECT_EQ(run.packer.packetSize(), c.packetSize) << c.packSize;
        ASSERT_EQ(run.Video(10, FRAME_I, 0), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        // Ten bytes of video still make a packet of the full size, the remainder being padding.
        ASSERT_EQ(run.capture.records.size(), 2u);
        EXPECT_EQ(run.capture.records[1].bytes.size(), c.packetSize) << c.packSize;
    }
}

TEST(AsfPackerBytes, APacketClosesAt63Payloads) {
    PackRun run(VC_NONE, AC_G711U);
    // Space is not what closes the packet: 63 one-byte payloads with their heads take 14 + 63 * 18
    // = 1148 of 4096 bytes. The six-bit payload count is full, so the 64th frame opens a second
    // packet.
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(run.Audio(1, i), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    ASSERT_EQ(run.capture.records.size(), 3u);
    EXPECT_EQ(run.capture.records[1].bytes[13], 0x80 | 63);
    EXPECT_EQ(run.capture.records[2].bytes[13], 0x80 | 1);
    AsfFile f = ReadAsf(run.Out());
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.payloads.size(), 64u);
}

// Readers take a payload's time for the time its frame decodes at: without
// reorder it is the frame's own stamp, gaps included; with B frames the
// times rise in decode order a frame interval apart, and a gap shows where
// the decode clock reaches it, as many frames later as the reorder is deep
// (here 3: a gap among the first frames may hide B frames to come). Send
// times never go back.
TEST(AsfPackerBytes, PayloadTimesRiseInDecodeOrder) {
    struct Frame {
        uint32_t type;
        uint32_t stamp;
        uint32_t payloadMs;  // preroll included
    };
    const std::vector<Frame> plain = {
        {FRAME_I, 500, 3000}, {FRAME_P, 540, 3040}, {FRAME_P, 1540, 4040}, {FRAME_P, 1580, 4080}};
    const std::vector<Frame> reordered = {
        {FRAME_I, 500, 3000},  {FRAME_P, 620, 3040},  {FRAME_B, 540, 3080},  {FRAME_B, 580, 3120},
        // a second later
        {FRAME_P, 1660, 3160}, {FRAME_B, 1580, 3200}, {FRAME_B, 1620, 3240}, {FRAME_P, 1780, 4080},
        {FRAME_B, 1700, 4120}, {FRAME_B, 1740, 4160}};
    for (const std::vector<Frame>* frames : {&plain, &reordered}) {
        SCOPED_TRACE(frames->size());
        PackRun run(VC_H264, AC_NONE);
        for (const Frame& f : *frames) ASSERT_EQ(run.Video(50, f.type, f.stamp), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        AsfFile file = ReadAsf(run.Out());
        ASSERT_TRUE(file.ok);
        ASSERT_EQ(file.payloads.size(), frames->size());
        for (size_t i = 0; i < frames->size(); ++i) {
            EXPECT_EQ(file.payloads[i].payload.presentationMs, (*frames)[i].payloadMs) << i;
            EXPECT_EQ(file.payloads[i].payload.keyFrame, i == 0);
        }
        uint32_t send = 0;
        for (const Bytes& packet : file.packets) {
            const uint32_t t = GetU32LE(packet.data() + 7);  // behind the flags and padding length
            EXPECT_GE(t, send);
            send = t;
        }
    }
}

// Both streams count from the first frame of either: a stream that starts
// later keeps its distance to the other, whichever comes first.
TEST(AsfPackerBytes, EachStreamKeepsItsOffsetToTheFirstStamp) {
    struct Case {
        const char* what;
        bool audioFirst;
        uint32_t videoStamp, audioStamp;
    } cases[] = {
        {"audio 120 ms after video", false, 1000, 1120},
        {"video 80 ms after audio", true, 2080, 2000},
        {"audio 40 ms before video, handed in after it", false, 5040, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackRun run(VC_H264, AC_G711A);
        if (c.audioFirst) {
            ASSERT_EQ(run.Audio(320, c.audioStamp), MUXORA_OK);
        }
        ASSERT_EQ(run.Video(50, FRAME_I, c.videoStamp), MUXORA_OK);
        if (!c.audioFirst) {
            ASSERT_EQ(run.Audio(320, c.audioStamp), MUXORA_OK);
        }
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        AsfFile f = ReadAsf(run.Out());
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.payloads.size(), 2u);
        const uint32_t base = c.audioFirst ? c.audioStamp : c.videoStamp;
        for (const AsfPayloadSeen& seen : f.payloads) {
            const bool video = seen.payload.streamNumber == f.header.video.streamNumber;
            const uint32_t stamp = video ? c.videoStamp : c.audioStamp;
            EXPECT_EQ(seen.payload.presentationMs, 3000 + static_cast<int32_t>(stamp - base))
                << (video ? "video" : "audio");
        }
    }
}

TEST(AsfPackerBytes, AnAudioCodecWeCannotCarryLeavesOneStream) {
    constexpr uint32_t kAmrNb = 0x3000;  // no WAVE format tag
    PackRun run(VC_H264, kAmrNb);
    ASSERT_EQ(run.Audio(200, 0), MUXORA_OK);
    EXPECT_TRUE(run.capture.records.empty());
    ASSERT_EQ(run.Video(100, FRAME_I, 0), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    AsfFile f = ReadAsf(run.Out());
    ASSERT_TRUE(f.ok);
    EXPECT_FALSE(f.header.hasAudio);
    EXPECT_TRUE(f.header.hasVideo);
    EXPECT_EQ(f.header.video.streamNumber, 1u);
    EXPECT_EQ(f.headerObjectSize, 30u + 104 + 46 + 129);
}

TEST(AsfPackerFile, IndexOfA2500MsFile) {
    ScratchPath path("index.asf");
    // 20 frames a second, a key frame each second; four 1000-byte frames
    // fill a packet.
    std::vector<InFrame> frames;
    // Key frames fall on frames 0, 20 and 40, presented at 3000, 4000 and 5000 ms. Four frames
    // take 14 + 4 * 1017 = 4082 bytes, so 50 frames need 13 packets, and frames 20 and 40 open
    // packets 5 and 10.
    for (uint32_t i = 0; i < 50; ++i) frames.push_back({i % 20 ? FRAME_P : FRAME_I, 50 * i, 1000, 50.0f});
    WriteAsf(path.str(), frames, VC_H264, AC_NONE);
    Bytes file = ReadFileBytes(path.str());
    AsfFile f = ReadAsf(file);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.packets.size(), 13u);
    // Points at 0, 1000, ... 5000 ms, preroll included: before the key frame
    // at 4000 the first one (packet 0), then packet 5, then packet 10.
    ASSERT_TRUE(f.hasIndex);
    // ASF counts time in units of 100 ns, so ten million of them are one second, and a millisecond
    // is the factor 10000 used below.
    EXPECT_EQ(f.index.intervalTicks, 10000000u);
    EXPECT_EQ(f.index.maxPacketCount, 1u);
    const uint32_t packets[] = {0, 0, 0, 0, 5, 10};
    ASSERT_EQ(f.entries.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(f.entries[i].packetNumber, packets[i]) << i;
        EXPECT_EQ(f.entries[i].packetCount, 1u) << i;
    }
    EXPECT_EQ(f.payloads[20].packet, 5u);
    EXPECT_TRUE(f.payloads[20].payload.keyFrame);
    EXPECT_EQ(f.payloads[40].packet, 10u);
    // The header block written again with the final figures.
    const FileProperties& p = f.header.file;
    // The block is 463 bytes with both streams; without the 104-byte audio object it is 359. With
    // 13 packets the data ends at 53607.
    uint64_t dataEnd = 463 - 104 + 13 * 4096;
    EXPECT_EQ(p.fileSize, file.size());
    // The index follows the data: 56 bytes of its own header and six bytes for each of the six
    // entries.
    EXPECT_EQ(p.fileSize, dataEnd + 56 + 6 * 6);
    EXPECT_EQ(p.dataPackets, 13u);
    // Play duration includes the 3000 ms preroll, send duration does not.
    EXPECT_EQ(p.playDuration, 5500u * 10000);
    EXPECT_EQ(p.sendDuration, 2500u * 10000);
    EXPECT_EQ(p.flags, kFlagSeekable);
    // Bytes times 8000 over milliseconds gives bits per second; one is added after the division.
    // 53607 bytes in 2500 ms give 171542 + 1.
    EXPECT_EQ(p.maxBitrate, dataEnd * 8000 / 2500 + 1);
    // The data object's size counts its own 50-byte header and the packets, but nothing of the
    // header object in front.
    EXPECT_EQ(f.header.data.size, dataEnd - f.headerObjectSize);
    EXPECT_EQ(f.header.data.totalPackets, 13u);
    EXPECT_EQ(f.header.video.width, 352u);
}

TEST(AsfPackerFile, SizesAndBitRateOfAFileBeyond536870BytesAnd430Seconds) {
    // 1000-ms frames of 40000 bytes for 500 s: the bit-rate product and the
    // durations pass 32 bits.
    ScratchPath path("long.asf");
    std::vector<InFrame> frames;
    // 20 million bytes times 8000 is 1.6e11 and 500 s is 5e9 units of 100 ns, both above the
    // 32-bit limit of about 4.29e9. A truncated product would give a plausible but wrong figure,
    // which the exact comparisons below catch.
    for (uint32_t i = 0; i < 500; ++i) frames.push_back({i % 10 ? FRAME_P : FRAME_I, 1000 * i, 40000, 1000.0f});
    WriteAsf(path.str(), frames, VC_H264, AC_NONE, 8192);
    AsfFile f = ReadAsfFile(path.str());
    ASSERT_TRUE(f.ok);
    const FileProperties& p = f.header.file;
    uint64_t dataEnd = f.headerObjectSize + f.header.data.size;
    // The frames alone make 20 million bytes, so heads and padding must push the total above that.
    EXPECT_GT(dataEnd, 20000000u);
    EXPECT_EQ(p.playDuration, 503000ull * 10000);
    EXPECT_EQ(p.sendDuration, 500000ull * 10000);
    EXPECT_EQ(p.maxBitrate, dataEnd * 8000 / 500000 + 1);
    // The play time is 503 s with the preroll, and the points at both ends count.
    EXPECT_EQ(f.entries.size(), 504u);  // 0 to 503 s
}

TEST(AsfPackerFile, StopWithoutFramesLeavesAnAsfWithoutPackets) {
    ScratchPath path("empty.asf");
    PackRun run(VC_H264, AC_G711U);
    ASSERT_EQ(run.packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    AsfFile f = ReadAsfFile(path.str());
    ASSERT_TRUE(f.ok);
    // The header block reaches the file even though no frame came to trigger it. It has the full
    // 463 bytes because both streams are declared, and the data object is just its 50-byte header.
    EXPECT_EQ(ReadFileBytes(path.str()).size(), 463u);
    EXPECT_TRUE(f.packets.empty());
    EXPECT_EQ(f.header.data.size, 50u);
}

TEST(AsfPackerFile, SwitchContinuesInANewFileAtTheNextIFrame) {
    ScratchPath first("first.asf");
    ScratchPath second("second.asf");
    PackRun run(VC_H264, AC_NONE);
    ASSERT_EQ(run.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    ASSERT_EQ(run.packer.Start(STAGE_RUNNING), MUXORA_OK);
    ASSERT_EQ(run.Video(3000, FRAME_I, 0), MUXORA_OK);
    ASSERT_EQ(run.Video(3000, FRAME_P, 40), MUXORA_OK);
    // A path that cannot be created is refused at once; the current file
    // goes on.
    EXPECT_EQ(run.packer.SwitchTargetFile("/nonexistent-dir/x.asf"), MUXORA_E_FILE);
    EXPECT_EQ(run.Video(3000, FRAME_I, 80), MUXORA_OK);
    // The refusal was already the return value of SwitchTargetFile, so no failure is left to be
    // taken here.
    EXPECT_EQ(run.packer.TakeSwitchFailure(), MUXORA_OK);
    ASSERT_EQ(run.Video(3000, FRAME_P, 120), MUXORA_OK);
    ASSERT_EQ(run.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Video(3000, FRAME_P, 160), MUXORA_OK);  // not yet
    FrameInfo wide = AsfVideoInfo(FRAME_I, 200, 40.0f, 704, 576);
    Bytes frame(3000, 0x33);
    ASSERT_EQ(run.packer.InputFrame(frame.data(), 3000, &wide), MUXORA_OK);
    ASSERT_EQ(run.Video(3000, FRAME_P, 240), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    AsfFile fa = ReadAsfFile(first.str());
    AsfFile fb = ReadAsfFile(second.str());
    ASSERT_TRUE(fa.ok);
    ASSERT_TRUE(fb.ok);
    auto objects = [](const AsfFile& f) {
        std::vector<uint32_t> times;
        for (const AsfPayloadSeen& p : f.payloads) {
            // Frames of 3000 bytes are cut across packets, so there are more payloads than frames.
            // The piece at offset 0 stands for its frame and gives one time for each.
            if (p.payload.offset == 0) times.push_back(p.payload.presentationMs);
        }
        return times;
    };
    EXPECT_EQ(objects(fa), (std::vector<uint32_t>{3000, 3040, 3080, 3120, 3160}));
    // The clock starts again with the new file: stamps 200 and 240 become 3000 and 3040, while the
    // first file keeps its five frames from 0 to 160.
    EXPECT_EQ(objects(fb), (std::vector<uint32_t>{3000, 3040}));
    EXPECT_EQ(fa.header.file.sendDuration, 200u * 10000);
    EXPECT_TRUE(fb.payloads[0].payload.keyFrame);
    EXPECT_EQ(fa.header.video.width, 352u);
    EXPECT_EQ(fb.header.video.width, 704u);  // the size of the frame that switched
}

TEST(AsfPackerFile, AudioAloneSwitchesAtTheNextFrame) {
    ScratchPath first("first.asf");
    ScratchPath second("second.asf");
    PackRun run(VC_NONE, AC_G711A);
    ASSERT_EQ(run.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    ASSERT_EQ(run.packer.Start(STAGE_RUNNING), MUXORA_OK);
    ASSERT_EQ(run.Audio(320, 0), MUXORA_OK);
    ASSERT_EQ(run.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Audio(320, 40), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    AsfFile fa = ReadAsfFile(first.str());
    AsfFile fb = ReadAsfFile(second.str());
    ASSERT_TRUE(fa.ok);
    ASSERT_TRUE(fb.ok);
    EXPECT_EQ(fa.payloads.size(), 1u);
    EXPECT_EQ(fb.payloads.size(), 1u);
}

TEST(AsfPackerFile, AWriteFailureSticksUntilStop) {
    PackRun run(VC_H264, AC_NONE);
    // On Linux this device opens normally and fails writes with "no space left", so the error
    // arises while packing and not at the open.
    ASSERT_EQ(run.packer.OpenTargetFile("/dev/full"), MUXORA_OK);
    ASSERT_EQ(run.packer.Start(STAGE_RUNNING), MUXORA_OK);
    // The header block and a frame larger than the file's buffer: their
    // write fails in this call.
    EXPECT_EQ(run.Video(300000, FRAME_I, 0), MUXORA_E_FILE);
    // A hundred bytes would fit in the file's buffer without a write, so the error here is the
    // remembered one. The stop returns it once more before it is cleared.
    EXPECT_EQ(run.Video(100, FRAME_P, 40), MUXORA_E_FILE);
    EXPECT_EQ(run.packer.Stop(), MUXORA_E_FILE);
    // The error ends with the stop.
    ScratchPath path("after.asf");
    ASSERT_EQ(run.packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    EXPECT_EQ(run.Video(100, FRAME_I, 0), MUXORA_OK);
    EXPECT_EQ(run.packer.Stop(), MUXORA_OK);
}

TEST(AsfPackerEdges, Answers) {
    AsfPacker packer;
    FrameInfo info = AsfVideoInfo(FRAME_I, 0);
    uint8_t byte = 0;
    EXPECT_EQ(packer.InputFrame(&byte, 1, &info), MUXORA_E_STOP);
    EXPECT_EQ(packer.SetMediaInfo(nullptr, 0), MUXORA_E_PARA);
    Bytes none = AsfHeader(VC_NONE, 0x3000);  // no video, AMR: no stream
    ASSERT_EQ(packer.SetMediaInfo(none.data(), 0), MUXORA_OK);
    ScratchPath path("none.asf");
    EXPECT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_E_PARA);  // no stream
    EXPECT_EQ(packer.OpenTargetFile(""), MUXORA_E_PARA);
    Bytes header = AsfHeader(VC_MPEG4, AC_G711U);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    EXPECT_EQ(packer.OpenTargetFile("/nonexistent-dir/x.asf"), MUXORA_E_FILE);
    packer.Start(STAGE_RUNNING);
    EXPECT_EQ(packer.InputFrame(nullptr, 1, &info), MUXORA_E_PARA);
    EXPECT_EQ(packer.InputFrame(&byte, 0, &info), MUXORA_E_PARA);
    EXPECT_EQ(packer.InputFrame(&byte, 1, nullptr), MUXORA_E_PARA);
    for (uint32_t type : {0u, 5u, 6u}) {
        info.frameType = type;
        EXPECT_EQ(packer.InputFrame(&byte, 1, &info), MUXORA_E_SUPPORT) << type;
    }
    std::string longPath(300, 'a');
    EXPECT_EQ(packer.SwitchTargetFile(longPath.c_str()), MUXORA_E_OVERFLOW);
    EXPECT_EQ(packer.SwitchTargetFile(""), MUXORA_E_PARA);
    EXPECT_EQ(packer.UpdateMediaInfo(header.data()), MUXORA_E_SUPPORT);
}

}  // namespace
}  // namespace muxora::testing
