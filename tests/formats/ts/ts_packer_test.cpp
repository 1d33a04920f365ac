/*
 * Builds small transport streams with TsPacker and checks them down to single bytes, packet
 * shapes, clocks and error codes. Most tests make a PackerRig, send frames built from Pattern and
 * MakeFrame, and read back what the capturing callback recorded. The joined records go through
 * SplitPackets to get transport packets and through CollectPes to get PES packets, whose payloads
 * must join to the frame that was sent. Record order matters: a header record comes before the
 * data, so tests that look at one frame note the record count before sending it. The file tests
 * also read back what was written and compare it with the captured header record.
 */
#include "formats/ts/ts_packer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/crc32.h"
#include "formats/ts/ts_test_util.h"
#include "support/test_stages.h"

namespace muxora {
namespace {

using testing::CollectPes;
using testing::MakeFrame;
using testing::MakeMediaInfo;
using testing::Capture;
using testing::Pattern;
using testing::SplitPackets;
using testing::PacketView;
using testing::PcrOf;
using testing::PesView;

using testing::Bytes;

// Joins byte pieces in order, so an expected packet can be written field by field. A length that
// comes out wrong by one byte shifts what follows and makes the whole comparison fail.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Repeat(uint8_t value, size_t n) { return Bytes(n, value); }

// A packer with a capturing callback, started in stream mode.
struct PackerRig {
    // Init, SetMediaInfo, the callback and Start run in this order before a test sends its first
    // frame. The checks are EXPECT because a gtest ASSERT returns from the function and cannot be
    // used in a constructor, so a failed step is reported and the test body still runs.
    explicit PackerRig(uint32_t videoCodec, uint32_t audioCodec = AC_NONE,
                       uint32_t packSize = 5120) {
        EXPECT_EQ(packer.Init(), MUXORA_OK);
        std::vector<uint8_t> header = MakeMediaInfo(SF_PS, videoCodec, audioCodec);
        // These three audio values are set by hand at their offsets in the 40-byte header. They
        // are the 8 kHz mono 64 kbit/s that kPmtSectionBody expects in its audio descriptor.
        PutU8(header.data() + 14, 1);         // audioChannels
        PutU32LE(header.data() + 16, 8000);   // audioSampleRate
        PutU32LE(header.data() + 20, 64000);  // audioBitRate
        EXPECT_EQ(packer.SetMediaInfo(header.data(), packSize), MUXORA_OK);
        EXPECT_EQ(packer.RegisterOutputCallback(Capture::Callback, capture.user()),
                  MUXORA_OK);
        EXPECT_EQ(packer.Start(0), MUXORA_OK);
    }
    // The info is taken by value, so the packer gets the address of a copy and a caller can change
    // its own FrameInfo and send it again.
    uint32_t Send(const Bytes& frame, FrameInfo info) {
        return packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info);
    }
    // The data records from `firstRecord` on, joined.
    Bytes Output(size_t firstRecord) const {
        // Header records are skipped because their 40 bytes are not transport packets. With them
        // left in, fixed offsets such as 188 for the PMT would no longer hold.
        Bytes out;
        for (size_t i = firstRecord; i < capture.records.size(); ++i) {
            if (capture.records[i].type == OUTPUT_HEADER) continue;
            const auto& r = capture.records[i].bytes;
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }

    TsPacker packer;
    Capture capture;
};

FrameInfo DeviceIFrame() {
    FrameInfo info = MakeFrame(FRAME_I, 7, 1040);
    info.width = 704;
    info.height = 576;
    info.bFrameCount = 1;
    info.descriptorVersion = 2;
    info.videoAttribute = 1;
    info.companyMark = 0x515A;
    info.privateByte = 0x5A;
    info.year = 2026;
    info.month = 12;
    info.day = 22;
    info.hour = 16;
    info.minute = 55;
    info.second = 50;
    info.millisecond = 123;
    return info;
}

// The PAT fills one packet exactly: 4 header bytes, 2 for the field's length and flags, 165
// stuffing bytes, the pointer_field, then a section of 8 + 4 + 4 bytes, 188 in all. Stuffing sits
// in the adaptation field before the section, so the section ends with the packet.
const Bytes kPatPacket = Concat({
    {0x47, 0x40, 0x00, 0x30},  // PUSI, PID 0, adaptation + payload, counter 0
    {0xA6, 0x00},              // adaptation_field_length 166, no flags
    Repeat(0xFF, 165),
    {0x00},                    // pointer_field
    {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00},  // PAT, TSID 1, version 0
    {0x00, 0x01, 0xE0, 0x20},  // program 1 on PID 0x0020
    {0xA2, 0xC3, 0x29, 0x41},  // CRC_32
});

// PMT for H.264, G.711 A-law 8 kHz mono 64 kbit/s and private data, after
// the I frame of DeviceIFrame (CRC left out).
const Bytes kPmtSectionBody = Concat({
    {0x02, 0xB0, 0x48, 0x00, 0x01, 0xC1, 0x00, 0x00},  // 75-byte section, program 1
    {0xE0, 0x21, 0xF0, 0x10},                          // PCR PID 0x21, program info 16
    {0x40, 0x0E, 0x51, 0x5A, 0x00, 0x02},              // device time: "QZ", version 2
    {0x1A, 0xCB, 0x43, 0x7C, 0xA3, 0xDF},              // 2026-12-22 16:55:50.123, 7
    {0x5A, 0xFF, 0xFF, 0xFF},                          // private byte
    {0x1B, 0xE0, 0x21, 0xF0, 0x10},                    // H.264 on 0x21
    {0x42, 0x0E, 0x00, 0x00, 0x60, 0x00},              // video descriptor
    {0x02, 0xC0, 0x02, 0x40, 0x32, 0x1F, 0xFF},        // 704x576, 1 B frame, attribute 1
    {0x00, 0x1C, 0x20},                                // 3600 ticks
    {0x90, 0xE0, 0x22, 0xF0, 0x0C},                    // G.711 A-law on 0x22
    {0x43, 0x0A, 0x00, 0x00, 0xFE, 0x00, 0x7D, 0x03, 0x03, 0xE8, 0x03, 0xFF},
    {0xBD, 0xE0, 0x23, 0xF0, 0x00},                    // private data on 0x23
});

TEST(TsPacker, IFrameGoesOutAsPatPmtAndOnePacketWithPcr) {
    PackerRig rig(VC_H264, AC_G711A);
    ASSERT_EQ(rig.Send(Pattern(30, 1), MakeFrame(FRAME_P, 6, 1000)), MUXORA_OK);
    const size_t first = rig.capture.records.size();
    const Bytes frame = Pattern(100, 2);
    ASSERT_EQ(rig.Send(frame, DeviceIFrame()), MUXORA_OK);
    ASSERT_EQ(rig.capture.records.size(), first + 1);
    EXPECT_EQ(rig.capture.records[first].type, OUTPUT_VIDEO);
    const Bytes out = rig.Output(first);
    ASSERT_EQ(out.size(), 3 * kTsPacketSize);

    EXPECT_EQ(Bytes(out.begin(), out.begin() + 188), kPatPacket);

    const Bytes pmt(out.begin() + 188, out.begin() + 376);
    // The 75-byte section is set against the packet's end. The adaptation field length is 182 - 75
    // = 107, so header, length byte and field take 4 + 1 + 107 = 112 bytes, the pointer_field is
    // byte 112 and the section begins at 113, since 113 + 75 = 188.
    const Bytes pmtLead = Concat({{0x47, 0x40, 0x20, 0x30, 182 - 75, 0x00},
                                  Repeat(0xFF, 181 - 75), {0x00}});
    EXPECT_EQ(Bytes(pmt.begin(), pmt.begin() + 113), pmtLead);
    EXPECT_EQ(Bytes(pmt.begin() + 113, pmt.end() - 4), kPmtSectionBody);
    // Running the CRC over a section together with its stored CRC_32 leaves 0 when the two agree,
    // so the expected value need not be written out.
    EXPECT_EQ(Crc32Mpeg2(pmt.data() + 113, 75), 0u) << "stored CRC_32 does not check";

    // The field of 67 bytes is 1 for flags, 6 for the PCR, 5 for the private data and 55 of
    // stuffing, which leaves 188 - 5 - 67 = 116 for the PES. The PCR's first four bytes hold the
    // clock in 45 kHz units, 0xB6D0 = 46800. The PTS counts at 90 kHz, so the same moment is 93600
    // there.
    const Bytes video = Concat({
        {0x47, 0x40, 0x21, 0x31},              // PUSI, PID 0x21, counter 1 (the P frame had 0)
        {0x43, 0x52},                          // adaptation 67: random access, PCR, private
        {0x00, 0x00, 0xB6, 0xD0, 0x7E, 0x00},  // PCR of 45 kHz clock 46800 (1 s lead + 40 ms)
        {0x04, 0x00, 0x00, 0x00, 0x07},        // frame number 7
        {0xFE}, Repeat(0xFF, 54),
        {0x00, 0x00, 0x01, 0xE0, 0x00, 0x6E},  // PES of 116 bytes
        {0x8C, 0x80, 0x07},                    // data alignment, PTS, 7 header bytes
        {0x21, 0x00, 0x05, 0xDB, 0x41},        // PTS 93600
        {0xFF, 0xFC},                          // stuffing and "only PES" mark
        frame,
    });
    EXPECT_EQ(Bytes(out.begin() + 376, out.end()), video);
}

// A frame longer than one pack is split over several PES packets, each with its length field
// filled in. The first one carries the PTS, and the payloads joined again must give the frame
// without a gap or repeat.
TEST(TsPacker, PesCutAtThePackSize) {
    struct Case {
        int belowPack;                 // frame length = pack size - belowPack
        std::vector<uint32_t> lengths; // whole PES lengths
        std::vector<uint8_t> marks;
    };
    const uint32_t kPack = 1024;
    // With a pack of 1024 the first PES takes up to 1008 frame bytes. A frame of 1007 gives one
    // PES marked 0xFC, 1008 fills it and gives 0xFD, and 1009 leaves one byte for a second PES of
    // 9 + 2 + 1 = 12 bytes. In these rows the mark's bit 0 is set where the payload is full and
    // bit 1 on a PES after the first. The last row is a frame of 3024 bytes, split as 1008, 1013
    // and 1003.
    const Case cases[] = {
        {17, {kPack}, {0xFC}},
        {16, {kPack}, {0xFD}},
        {15, {kPack, 12}, {0xFD, 0xFE}},
        {1000, {40}, {0xFC}},
        {-2000, {kPack, kPack, 1016}, {0xFD, 0xFF, 0xFE}},
    };
    for (const Case& c : cases) {
        PackerRig rig(VC_H264, AC_NONE, kPack);
        // The subtraction is done in int because belowPack can be negative: 1024 - (-2000) gives a
        // frame of 3024 bytes.
        const Bytes frame = Pattern(static_cast<uint32_t>(static_cast<int>(kPack) - c.belowPack), 3);
        ASSERT_EQ(rig.Send(frame, MakeFrame(FRAME_P, 1, 0)), MUXORA_OK);
        const auto pes = CollectPes(SplitPackets(rig.capture.Stream()));
        ASSERT_EQ(pes.size(), c.lengths.size()) << "frame " << frame.size();
        Bytes joined;
        for (size_t i = 0; i < pes.size(); ++i) {
            EXPECT_EQ(pes[i].bytes.size(), c.lengths[i]) << "frame " << frame.size() << " PES " << i;
            // The length field at offset 4 counts what follows it, so the 6 bytes up to its end
            // are added to get the whole PES.
            EXPECT_EQ(GetU16BE(pes[i].bytes.data() + 4) + 6u, pes[i].bytes.size());
            EXPECT_EQ(pes[i].marker(), c.marks[i]) << "frame " << frame.size() << " PES " << i;
            EXPECT_EQ(pes[i].info.hasPts, i == 0);
            const Bytes payload = pes[i].Payload();
            joined.insert(joined.end(), payload.begin(), payload.end());
        }
        EXPECT_EQ(joined, frame);
    }
}

// How one transport packet of a frame is laid out.
struct PacketShape {
    int fieldLength;       // adaptation_field_length, -1 without a field
    uint32_t payload;      // PES bytes in the packet
    uint32_t firstStuffing;  // first byte after the field's flags (and data), 0: none
};

// In each row the packet shapes must add up to 188 bytes: 4 header bytes, the field with its
// length byte, and the payload. For the first packet of a P frame that is 4 + 1 + 12 + 171. A
// remainder that would just fail to fill a packet is split so the closing packet keeps room for
// its field.
TEST(TsPacker, TransportPacketsFillToTheByte) {
    struct Case {
        const char* name;
        uint32_t type;
        uint32_t frameLength;
        uint32_t packSize;
        std::vector<PacketShape> packets;
    };
    // PES lengths come from the frame length plus 15 header bytes, rounded up to a multiple of 4:
    // 153 gives 168, 155 gives 172, and 342 gives 360 = 177 + 182 + 1. With 183 bytes left a field
    // would have room for its length byte but not for flags, so 182 go out and one follows.
    // Stuffing starts with 0xFE in the frame's closing packet and is plain 0xFF where a PES ends
    // but the frame goes on.
    const Case cases[] = {
        // PES 168 bytes: one packet, the field takes the rest (0xFE, then 0xFF).
        {"short P", FRAME_P, 153, 5120, {{15, 168, 0xFE}}},
        // PES 172 bytes: 171 beside the 13-byte field, the last byte alone.
        {"P one over", FRAME_P, 155, 5120, {{12, 171, 0}, {182, 1, 0xFE}}},
        {"P 185 left", FRAME_P, 338, 5120, {{12, 171, 0}, {-1, 184, 0}, {182, 1, 0xFE}}},
        {"P 181 left", FRAME_P, 334, 5120, {{12, 171, 0}, {2, 181, 0xFE}}},
        // No PCR on private data: a 7-byte field, then 183 left gives 182 + 1.
        {"private 183 left", FRAME_PRIVATE, 342, 5120, {{6, 177, 0}, {1, 182, 0}, {182, 1, 0xFE}}},
        // Two PES: the first ends with an 117-byte packet (stuffing 0xFF only),
        // the second (184 bytes) gives 182 + 2.
        {"two PES", FRAME_P, 1180, 1024,
         {{12, 171, 0}, {-1, 184, 0}, {-1, 184, 0}, {-1, 184, 0}, {-1, 184, 0},
          {66, 117, 0xFF}, {1, 182, 0}, {181, 2, 0xFE}}},
    };
    for (const Case& c : cases) {
        PackerRig rig(VC_H264, AC_G711A, c.packSize);
        ASSERT_EQ(rig.Send(Pattern(c.frameLength, 4), MakeFrame(c.type, 1, 0)), MUXORA_OK);
        const auto packets = SplitPackets(rig.capture.Stream());
        ASSERT_EQ(packets.size(), c.packets.size()) << c.name;
        for (size_t i = 0; i < packets.size(); ++i) {
            const PacketShape& want = c.packets[i];
            const auto& got = packets[i];
            EXPECT_EQ(got.hasAdaptation ? static_cast<int>(got.adaptation.size()) : -1,
                      want.fieldLength) << c.name << " packet " << i;
            EXPECT_EQ(got.payload.size(), want.payload) << c.name << " packet " << i;
            if (i == 0) continue;  // the first field carries PCR and frame number
            // A field of length 1 holds just the flags byte and has no stuffing to look at, as in
            // the packet with 182 payload bytes. Its length was already compared above.
            if (want.firstStuffing != 0 && got.adaptation.size() >= 2) {
                EXPECT_EQ(got.adaptation[0], 0x00) << c.name << " packet " << i;
                EXPECT_EQ(got.adaptation[1], want.firstStuffing) << c.name << " packet " << i;
                for (size_t k = 2; k < got.adaptation.size(); ++k) {
                    ASSERT_EQ(got.adaptation[k], 0xFF) << c.name << " packet " << i;
                }
            }
        }
    }
}

// Each elementary PID counts its own packets modulo 16, whatever is sent between them. A frame of
// 3000 bytes needs at least 17 packets of up to 184 bytes, so the counter wraps within a single
// frame. PAT and PMT packets keep counter 0 even when they are repeated.
TEST(TsPacker, ContinuityCountersRunPerPidAndPsiStaysAtZero) {
    PackerRig rig(VC_H264, AC_G711A);
    const uint32_t types[] = {FRAME_I, FRAME_P, FRAME_AUDIO, FRAME_P, FRAME_I, FRAME_PRIVATE,
                              FRAME_AUDIO, FRAME_I};
    uint32_t ts = 0;
    for (uint32_t type : types) {
        ASSERT_EQ(rig.Send(Pattern(3000, type), MakeFrame(type, 1, ts += 40)), MUXORA_OK);
    }
    std::map<uint32_t, int> last;
    int psiPackets = 0;
    for (const auto& p : SplitPackets(rig.capture.Stream())) {
        const uint32_t pid = p.header.pid;
        if (pid == kTsPatPid || pid == kTsPmtPid) {
            ++psiPackets;
            EXPECT_EQ(p.header.continuity, 0u);
            // Byte 0 of the payload is the pointer_field, so section byte 5 is at 1 + 5. The mask
            // 0x3E picks the five version bits and leaves out the current_next bit.
            EXPECT_EQ(p.payload[1 + 5] & 0x3E, 0) << "version_number";
            continue;
        }
        auto it = last.find(pid);
        if (it != last.end()) {
            EXPECT_EQ(p.header.continuity, (it->second + 1u) & 15) << "PID " << pid;
        } else {
            EXPECT_EQ(p.header.continuity, 0u) << "PID " << pid;
        }
        last[pid] = static_cast<int>(p.header.continuity);
    }
    EXPECT_EQ(psiPackets, 6) << "a PAT and a PMT before each of the three I frames";
    // The three PIDs are video, audio and private data. Without this count the loop would also
    // pass if one of the streams never came out.
    EXPECT_EQ(last.size(), 3u);
}

TEST(TsPacker, AudioOnlyCarriesPcrOnAudioAndRepeatsTheTables) {
    PackerRig rig(VC_NONE, AC_G711U);
    for (uint32_t n = 0; n < 27; ++n) {
        ASSERT_EQ(rig.Send(Pattern(160, n), MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, n * 20)), MUXORA_OK);
    }
    std::vector<uint32_t> tablesAt;
    uint32_t frame = 0;
    for (const auto& p : SplitPackets(rig.capture.Stream())) {
        if (p.header.pid == kTsPatPid) tablesAt.push_back(frame);
        if (p.header.pid == kTsPmtPid) {
            ByteReader r(p.payload.data() + 1, p.payload.size() - 1);
            TsPmtInfo pmt;
            ASSERT_TRUE(ReadPmtSection(r, kTsProgramNumber, false, &pmt));
            EXPECT_FALSE(pmt.hasVideo);
            EXPECT_TRUE(pmt.hasAudio);
            EXPECT_EQ(pmt.audioPid, kTsAudioPid);
            EXPECT_EQ(pmt.audioStreamType, 0x91u);
            EXPECT_EQ(GetU16BE(p.payload.data() + 1 + 8) & 0x1FFF, kTsAudioPid) << "PCR_PID";
            // The section is 12 bytes up to the program info, 16 of program info, a 17-byte audio
            // entry, a 5-byte private entry and 4 of CRC. The length field leaves out the first 3
            // bytes, so it says 51. With a 21-byte video entry it would be the 72 of
            // kPmtSectionBody.
            EXPECT_EQ(GetU16BE(p.payload.data() + 1 + 1) & 0x0FFF, 12u + 16 + 4 + 17 + 5 - 3);
        }
        if (p.header.pid == kTsAudioPid && p.header.unitStart) {
            ASSERT_TRUE(p.hasAdaptation);
            EXPECT_EQ(p.adaptation[0], 0x12) << "PCR and private data";
            // The PCR follows the flags byte, and its first 32 bits are the 45 kHz clock. Each 20
            // ms frame adds 900 ticks, so frame 2 is expected at the lead plus 1800.
            EXPECT_EQ(GetU32BE(p.adaptation.data() + 1), kTsClockLead45k + frame * 20 * 45)
                << "PCR of frame " << frame;
            // Counted at the unit start of each audio PES, so a PAT met earlier in the loop is
            // noted under the index of the frame that comes after it.
            ++frame;
        }
    }
    EXPECT_EQ(tablesAt, (std::vector<uint32_t>{0, 25}));
}

// Reads the PTS of the first PES in 45 kHz units. Without a PES it returns a value that none of
// the comparisons expects, so the check fails instead of reading from an empty list.
uint32_t FirstPts(const Bytes& stream) {
    const auto pes = CollectPes(SplitPackets(stream));
    return pes.empty() ? 0xDEADBEEF : pes.front().info.pts45;
}

// Frames in decode order with presentation times: the PTS is the time
// stamp; a DTS goes with it only where the frame decodes before it shows,
// never after its PTS and never back; the PCR never goes back. Without B
// frames no PES carries a DTS.
TEST(TsPacker, PtsIsThePresentationTimeAndDtsGoesWithItWhereTheyDiffer) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> frames;  // type, time stamp
        bool withDts;
    };
    // In the first row the P frame at 120 ms has PTS 45000 + 5400 = 50400, but the B frame sent
    // after it shows at 46800. Since the DTS may not go back or pass its PTS, the P frame needs a
    // DTS of 46800 or less.
    const Case cases[] = {
        {"I B B P", {{FRAME_I, 0}, {FRAME_P, 120}, {FRAME_B, 40}, {FRAME_B, 80}, {FRAME_P, 240},
                     {FRAME_B, 160}, {FRAME_B, 200}, {FRAME_I, 360}, {FRAME_B, 280}, {FRAME_B, 320}}, true},
        {"B pyramid", {{FRAME_I, 0}, {FRAME_P, 160}, {FRAME_B, 80}, {FRAME_B, 40}, {FRAME_B, 120},
                       {FRAME_P, 320}, {FRAME_B, 240}, {FRAME_B, 200}, {FRAME_B, 280}}, true},
        {"no B frames", {{FRAME_I, 0}, {FRAME_P, 40}, {FRAME_P, 80}, {FRAME_P, 120}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackerRig rig(VC_H264);
        for (const auto& [type, stamp] : c.frames) {
            ASSERT_EQ(rig.Send(Pattern(400, 1), MakeFrame(type, 1, stamp)), MUXORA_OK);
        }
        const std::vector<PacketView> packets = SplitPackets(rig.Output(0));
        std::vector<PesView> pes;
        for (const PesView& p : CollectPes(packets)) {
            if (p.pid == kTsVideoPid && p.info.hasPts) pes.push_back(p);
        }
        ASSERT_EQ(pes.size(), c.frames.size());
        bool anyDts = false;
        uint32_t lastDts = 0;
        for (size_t i = 0; i < pes.size(); ++i) {
            EXPECT_EQ(pes[i].info.pts45, kTsClockLead45k + c.frames[i].second * 45) << i;
            // The top two bits of PES byte 7 say which time stamps follow: 0xC0 for PTS and DTS,
            // 0x80 for a PTS alone. The DTS checks below run for both kinds, as a frame without a
            // stored DTS decodes at its PTS.
            EXPECT_EQ(pes[i].bytes[7], pes[i].info.hasDts ? 0xC0 : 0x80) << i;
            anyDts = anyDts || pes[i].info.hasDts;
            EXPECT_LE(pes[i].info.dts45, pes[i].info.pts45) << i;
            EXPECT_GE(pes[i].info.dts45, lastDts) << i;
            lastDts = pes[i].info.dts45;
        }
        EXPECT_EQ(anyDts, c.withDts);
        uint32_t lastPcr = 0, pcr = 0, pcrs = 0;
        for (const PacketView& p : packets) {
            if (!PcrOf(p, &pcr)) continue;
            EXPECT_GE(pcr, lastPcr);
            lastPcr = pcr;
            ++pcrs;
        }
        // Each frame brings exactly one PCR, B frames included, and the packets of the tables add
        // none.
        EXPECT_EQ(pcrs, c.frames.size());
    }
}

// The clock moves by the signed difference of the time stamps, not by their absolute value. From
// 0xFFFFFFF0 to 0x10 is 32 ms forward, 1440 ticks, although the number became smaller. The frame
// interval does not shift the PTS, as the row with 1001 / 30 ms shows: 133 * 45 = 5985.
TEST(TsPacker, ClockFollowsTheTimeStampSteps) {
    // The first frame sits at the clock's lead; `since` is the 45 kHz
    // ticks from it.
    struct Step {
        uint32_t type;
        uint32_t timeStamp;
        int32_t since;
        float interval = 40.0f;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Added to the lead this gives an expected PTS of 0. In the row that uses it the audio is 2000
    // ms back, which is 90000 ticks against a lead of 45000.
    constexpr int32_t kHeldAtZero = -int32_t{kTsClockLead45k};
    const Case cases[] = {
        {"forward", {{FRAME_I, 5000, 0}, {FRAME_P, 5040, 1800}, {FRAME_P, 6040, 46800}}},
        {"back 40 ms", {{FRAME_I, 5000, 0}, {FRAME_P, 5080, 3600}, {FRAME_P, 5040, 1800}}},
        {"32-bit wrap", {{FRAME_I, 0xFFFFFFF0u, 0}, {FRAME_P, 0x10, 32 * 45}}},
        // A B frame's time stamp is its presentation time: no further shift.
        {"B frame", {{FRAME_I, 0, 0}, {FRAME_P, 120, 5400}, {FRAME_B, 40, 1800}}},
        {"B frame at 29.97", {{FRAME_I, 0, 0}, {FRAME_B, 133, 5985, 1001 / 30.0f}}},
        // Audio that shows before the first frame keeps its place in the lead.
        {"back before the first frame", {{FRAME_I, 100, 0}, {FRAME_AUDIO, 60, -1800}}},
        {"before time 0", {{FRAME_I, 20, 0}, {FRAME_AUDIO, 0u - 21, -41 * 45}}},
        // Further back than the lead: held at 0, never wrapped to 2^33.
        {"back beyond the lead", {{FRAME_I, 5000, 0}, {FRAME_AUDIO, 3000, kHeldAtZero}}},
    };
    for (const Case& c : cases) {
        PackerRig rig(VC_H264, AC_G711A);
        for (const Step& s : c.steps) {
            const size_t first = rig.capture.records.size();
            FrameInfo info = MakeFrame(s.type, 1, s.timeStamp);
            info.frameInterval = s.interval;
            ASSERT_EQ(rig.Send(Pattern(50, 1), info), MUXORA_OK);
            const Bytes out = rig.Output(first);
            EXPECT_EQ(FirstPts(out), static_cast<uint32_t>(int32_t{kTsClockLead45k} + s.since))
                << c.name << " at " << s.timeStamp;
            const auto pes = CollectPes(SplitPackets(out));
            ASSERT_FALSE(pes.empty());
            // Bit 0x08 of PES byte 6 is the data alignment flag, expected on the first PES of each
            // frame type used here except B.
            EXPECT_EQ(pes[0].bytes[6] & 0x08, s.type == FRAME_B ? 0 : 0x08) << c.name;
        }
    }
}

// Bad headers, null arguments, overlong names and unknown frame types each have their own error
// code. One packer takes the header cases in turn, so a refused header must not keep it from
// accepting the next. An audio codec it cannot carry is no reason to refuse the header, while
// video codec 5 is.
TEST(TsPacker, RefusesWhatItCannotCarry) {
    TsPacker packer;
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    struct HeaderCase {
        uint32_t videoCodec, audioCodec, result;
    };
    const HeaderCase headers[] = {
        {VC_H264, AC_G711A, MUXORA_OK},  {VC_MPEG4, AC_NONE, MUXORA_OK},
        {5, AC_NONE, MUXORA_E_SUPPORT},  {VC_H264, AC_AAC, MUXORA_OK},
        {VC_MJPEG, AC_G722, MUXORA_OK},  {VC_NONE, 0x1011, MUXORA_OK},  // audio left out
    };
    for (const HeaderCase& h : headers) {
        const auto header = MakeMediaInfo(SF_PS, h.videoCodec, h.audioCodec);
        EXPECT_EQ(packer.SetMediaInfo(header.data(), 5120), h.result)
            << h.videoCodec << "/" << h.audioCodec;
    }
    Bytes noMagic = MakeMediaInfo(SF_PS, VC_H264);
    noMagic[0] = 'X';
    EXPECT_EQ(packer.SetMediaInfo(noMagic.data(), 5120), MUXORA_E_SUPPORT);
    EXPECT_EQ(packer.SetMediaInfo(nullptr, 5120), MUXORA_E_PARA);
    EXPECT_EQ(packer.RegisterOutputCallback(nullptr, 0), MUXORA_E_PARA);
    EXPECT_EQ(packer.SetOutputCallback(nullptr, 0), MUXORA_E_PARA);
    EXPECT_EQ(packer.UpdateMediaInfo(noMagic.data()), MUXORA_E_SUPPORT);
    EXPECT_EQ(packer.OpenTargetFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(packer.SwitchTargetFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(packer.SwitchTargetFile(std::string(260, 'a').c_str()), MUXORA_E_OVERFLOW);

    PackerRig rig(VC_H264, AC_G711A);
    struct FrameCase {
        uint32_t type, bFrames, result;
    };
    const FrameCase frames[] = {
        {0, 0, MUXORA_E_SUPPORT}, {6, 0, MUXORA_E_SUPPORT},
    };
    for (const FrameCase& f : frames) {
        FrameInfo info = MakeFrame(f.type, 1, 0);
        info.bFrameCount = f.bFrames;
        EXPECT_EQ(rig.Send(Pattern(10, 1), info), f.result) << f.type << "/" << f.bFrames;
    }
    // Not even the header record may go out, since that leaves with the first accepted frame.
    EXPECT_TRUE(rig.capture.records.empty()) << "nothing leaves for a refused frame";
    EXPECT_EQ(rig.packer.InputFrame(nullptr, 10, nullptr), MUXORA_E_PARA);
}

// Runs of three B frames or more, as x264 writes by default, are carried:
// the PMT's video descriptor holds the count in two bits, so it says 3.
TEST(TsPacker, FramesOfLongBFrameRunsAreCarried) {
    for (uint32_t bFrames : {3u, 7u}) {
        PackerRig rig(VC_H264, AC_G711A);
        FrameInfo info = MakeFrame(FRAME_I, 1, 0);
        info.bFrameCount = bFrames;
        ASSERT_EQ(rig.Send(Pattern(10, 1), info), MUXORA_OK) << bFrames;
        info = MakeFrame(FRAME_B, 2, 40);
        info.bFrameCount = bFrames;
        ASSERT_EQ(rig.Send(Pattern(10, 2), info), MUXORA_OK) << bFrames;
        ASSERT_FALSE(rig.capture.records.empty());
        const std::vector<uint8_t> stream = rig.capture.Stream();
        // The PMT's video descriptor: 42 0E 00 00 60 00, width, height, then the flags.
        const uint8_t descriptor[] = {0x42, 0x0E, 0x00, 0x00, 0x60, 0x00};
        auto at = std::search(stream.begin(), stream.end(), std::begin(descriptor), std::end(descriptor));
        ASSERT_NE(at, stream.end()) << bFrames;
        // Six descriptor bytes, two of width and two of height put the flags at offset 10, with
        // the B frame count in bits 5 and 6. In kPmtSectionBody the same byte is 0x32, which gives
        // 1.
        EXPECT_EQ((at[10] >> 5) & 3, 3) << bFrames;
    }
}

// Audio without a transport stream type is left out: the PMT and the
// header record do not announce it, and its frames are refused.
TEST(TsPacker, AudioItCannotCarryIsLeftOut) {
    PackerRig rig(VC_H264, 0x7262);
    ASSERT_EQ(rig.Send(Pattern(40, 1), MakeFrame(FRAME_I, 0, 0)), MUXORA_OK);
    const size_t records = rig.capture.records.size();
    // The refusal comes at each audio frame, not at SetMediaInfo, so video sent to the same packer
    // is not affected.
    EXPECT_EQ(rig.Send(Pattern(32, 2), MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 0)), MUXORA_E_SUPPORT);
    EXPECT_EQ(rig.capture.records.size(), records) << "nothing leaves for the audio";
    bool pmtSeen = false;
    for (const auto& p : SplitPackets(rig.capture.Stream())) {
        EXPECT_NE(p.header.pid, kTsAudioPid);
        if (p.header.pid != kTsPmtPid) continue;
        ByteReader r(p.payload.data() + 1, p.payload.size() - 1);
        TsPmtInfo pmt;
        ASSERT_TRUE(ReadPmtSection(r, kTsProgramNumber, false, &pmt));
        EXPECT_TRUE(pmt.hasVideo);
        EXPECT_FALSE(pmt.hasAudio);
        pmtSeen = true;
    }
    EXPECT_TRUE(pmtSeen);
    ASSERT_FALSE(rig.capture.records.empty());
    ASSERT_EQ(rig.capture.records[0].type, OUTPUT_HEADER);
    EXPECT_EQ(GetU16LE(rig.capture.records[0].bytes.data() + 12), AC_NONE) << "audioCodec";
}

TEST(TsPacker, HeaderRecordLeadsAndComesBackAfterStop) {
    PackerRig rig(VC_DEVICE, AC_G711A);
    Bytes h264 = Concat({{0x00, 0x00, 0x00, 0x01, 0x67}, Pattern(40, 5)});
    ASSERT_EQ(rig.Send(h264, MakeFrame(FRAME_I, 1, 0)), MUXORA_OK);
    ASSERT_EQ(rig.Send(Pattern(40, 6), MakeFrame(FRAME_P, 2, 40)), MUXORA_OK);
    ASSERT_EQ(rig.packer.Stop(), MUXORA_OK);
    ASSERT_EQ(rig.packer.Start(0), MUXORA_OK);
    ASSERT_EQ(rig.Send(h264, MakeFrame(FRAME_I, 3, 5000)), MUXORA_OK);
    const auto& r = rig.capture.records;
    ASSERT_EQ(r.size(), 5u);
    const uint32_t types[] = {OUTPUT_HEADER, OUTPUT_VIDEO, OUTPUT_VIDEO, OUTPUT_HEADER, OUTPUT_VIDEO};
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].type, types[i]) << i;
    // Start codes in a device-coded I frame make the stream H.264.
    ASSERT_EQ(r[0].bytes.size(), 40u);
    EXPECT_EQ(Bytes(r[0].bytes.begin(), r[0].bytes.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(GetU16LE(r[0].bytes.data() + 8), SF_TS);
    EXPECT_EQ(GetU16LE(r[0].bytes.data() + 10), VC_H264);
    // The index skips the 188-byte PAT packet, 113 bytes before the PMT section, 12 section bytes
    // and 16 of program info. It holds because H.264 with G.711 A-law again makes a section of 75
    // bytes.
    EXPECT_EQ(r[1].bytes[188 + 113 + 12 + 16], kStreamTypeH264) << "PMT stream_type";
    EXPECT_EQ(FirstPts(r[4].bytes), kTsClockLead45k) << "the clock restarts after Stop";
}

TEST(TsPacker, FrameLargerThanTheOutputBufferLeavesInSeveralRecords) {
    PackerRig rig(VC_H264, AC_NONE);
    const Bytes frame = Pattern(700 * 1024, 9);
    ASSERT_EQ(rig.Send(frame, MakeFrame(FRAME_I, 1, 0)), MUXORA_OK);
    const auto& r = rig.capture.records;
    // One header record and at least two of video. A record boundary may fall inside the frame but
    // must not split a transport packet, so a receiver can handle each record by itself.
    ASSERT_GE(r.size(), 3u);
    for (size_t i = 1; i < r.size(); ++i) {
        EXPECT_EQ(r[i].type, OUTPUT_VIDEO);
        EXPECT_EQ(r[i].bytes.size() % kTsPacketSize, 0u);
        EXPECT_LE(r[i].bytes.size(), kTsOutputBufferSize);
    }
    Bytes joined;
    for (const auto& pes : CollectPes(SplitPackets(rig.capture.Stream()))) {
        const Bytes payload = pes.Payload();
        joined.insert(joined.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(joined, frame);
}

TEST(TsPacker, SwitchWaitsForTheNextIFrameAndEachFileStartsWithTheHeader) {
    const std::string dir = ::testing::TempDir();
    const std::string first = dir + "ts_switch_1.ts";
    const std::string second = dir + "ts_switch_2.ts";
    PackerRig rig(VC_H264, AC_G711A);
    ASSERT_EQ(rig.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    ASSERT_EQ(rig.Send(Pattern(500, 1), MakeFrame(FRAME_I, 1, 1000)), MUXORA_OK);
    ASSERT_EQ(rig.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(rig.Send(Pattern(300, 2), MakeFrame(FRAME_P, 2, 1040)), MUXORA_OK);
    ASSERT_EQ(rig.Send(Pattern(300, 3), MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 1050)), MUXORA_OK);
    ASSERT_EQ(rig.Send(Pattern(500, 4), MakeFrame(FRAME_I, 3, 1080)), MUXORA_OK);
    // Stop comes before the files are read, because file writes are buffered and the end of the
    // stream might not be on disk yet.
    ASSERT_EQ(rig.packer.Stop(), MUXORA_OK);

    const Bytes a = testing::ReadFileBytes(first);
    const Bytes b = testing::ReadFileBytes(second);
    ASSERT_GE(a.size(), 40u);
    ASSERT_GE(b.size(), 40u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 40), rig.capture.records[0].bytes);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 40), rig.capture.records[0].bytes);
    const auto packetsA = SplitPackets(Bytes(a.begin() + 40, a.end()));
    const auto packetsB = SplitPackets(Bytes(b.begin() + 40, b.end()));
    const auto pesA = CollectPes(packetsA);
    const auto pesB = CollectPes(packetsB);
    ASSERT_EQ(pesA.size(), 3u) << "I, P and audio stay in the first file";
    ASSERT_EQ(pesB.size(), 1u);
    EXPECT_EQ(packetsB[0].header.pid, kTsPatPid);
    EXPECT_EQ(packetsB[1].header.pid, kTsPmtPid);
    EXPECT_EQ(pesB[0].info.pts45, kTsClockLead45k) << "the new file's clock starts again";
    EXPECT_EQ(pesB[0].Payload(), Pattern(500, 4));
    // The callback saw the header again when the new file began.
    size_t headers = 0;
    for (const auto& r : rig.capture.records) headers += r.type == OUTPUT_HEADER;
    EXPECT_EQ(headers, 2u);
}

TEST(TsPacker, WithoutVideoASwitchHappensAtTheNextFrame) {
    const std::string first = ::testing::TempDir() + "ts_audio_1.ts";
    const std::string second = ::testing::TempDir() + "ts_audio_2.ts";
    PackerRig rig(VC_NONE, AC_G711A);
    ASSERT_EQ(rig.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(rig.Send(Pattern(320, n), MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, n * 40)), MUXORA_OK);
    }
    ASSERT_EQ(rig.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(rig.Send(Pattern(320, 3), MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 120)), MUXORA_OK);
    ASSERT_EQ(rig.packer.Stop(), MUXORA_OK);
    struct Want {
        const std::string* path;
        size_t frames;
    };
    for (const Want& w : {Want{&first, 3}, Want{&second, 1}}) {
        const Bytes file = testing::ReadFileBytes(*w.path);
        ASSERT_GT(file.size(), 40u) << *w.path;
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 40), rig.capture.records[0].bytes);
        const auto packets = SplitPackets(Bytes(file.begin() + 40, file.end()));
        ASSERT_GE(packets.size(), 3u);
        EXPECT_EQ(packets[0].header.pid, kTsPatPid) << *w.path;
        EXPECT_EQ(packets[1].header.pid, kTsPmtPid) << *w.path;
        const auto pes = CollectPes(packets);
        ASSERT_EQ(pes.size(), w.frames) << *w.path;
        EXPECT_EQ(pes[0].info.pts45, kTsClockLead45k) << *w.path;
    }
}

TEST(TsPacker, WriteFailuresAreReported) {
    PackerRig rig(VC_H264, AC_NONE);
    const std::string missing = ::testing::TempDir() + "no_such_dir/x.ts";
    EXPECT_EQ(rig.packer.OpenTargetFile(missing.c_str()), MUXORA_E_FILE);
    ASSERT_EQ(rig.packer.Start(0), MUXORA_OK);
    EXPECT_EQ(rig.packer.SwitchTargetFile(missing.c_str()), MUXORA_E_FILE)
        << "the new file of a switch cannot be created";
    ASSERT_EQ(rig.Send(Pattern(100, 1), MakeFrame(FRAME_P, 1, 0)), MUXORA_OK);
    EXPECT_EQ(rig.Send(Pattern(100, 1), MakeFrame(FRAME_I, 2, 40)), MUXORA_OK);
    // On Linux /dev/full can be opened, but writes to it fail as on a full disk. Where it does not
    // exist the rest of the test is skipped.
    if (FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        ASSERT_EQ(rig.packer.OpenTargetFile("/dev/full"), MUXORA_OK);
        // Larger than the file's buffer: written, and failed, in this call.
        EXPECT_EQ(rig.Send(Pattern(300000, 1), MakeFrame(FRAME_I, 3, 80)), MUXORA_E_FILE);
        // These 100 bytes alone would fit in the file's buffer and could seem to succeed. The
        // earlier failure is reported again instead, and once more by Stop, so a caller that
        // checks just the end still learns of it.
        EXPECT_EQ(rig.Send(Pattern(100, 1), MakeFrame(FRAME_P, 4, 120)), MUXORA_E_FILE)
            << "a failed write sticks";
        EXPECT_EQ(rig.packer.Stop(), MUXORA_E_FILE);
    }
}

}  // namespace
}  // namespace muxora
