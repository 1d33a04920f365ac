/*
 * Takes transport streams apart and puts them together for the tests, so that the parser and the
 * packer can each be checked against a second reading of the same bytes. SplitPackets cuts a
 * stream into packets, CollectPes joins their payloads per PID, and VideoPayloadFrames builds on
 * both to get the video frames without the parser. ExpectFramesWidenedAsReference compares those
 * with what ParseTs records, while PackTsFrames goes the other way, from frames to packets.
 * Nothing is shared between calls; a malformed stream is reported through gtest expectations, and
 * reading goes on with what could be read.
 */
#include "formats/ts/ts_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/byte_io.h"
#include "formats/ts/ts_packer.h"
#include "formats/ts/ts_parser.h"

namespace muxora::testing {

// The memset comes first so that the fields not set here, and any padding, are zero.
FrameInfo MakeFrame(uint32_t type, uint32_t number, uint32_t timeStamp) {
    FrameInfo info;
    std::memset(&info, 0, sizeof info);
    info.frameType = type;
    info.frameNumber = number;
    info.timeStamp = timeStamp;
    info.frameInterval = 40.0f;
    return info;
}

// A tail shorter than a packet fails the test but is otherwise left out; a missing sync byte ends
// the split, and the packets before it are still returned.
std::vector<PacketView> SplitPackets(const std::vector<uint8_t>& stream) {
    std::vector<PacketView> packets;
    EXPECT_EQ(stream.size() % kTsPacketSize, 0u);
    for (size_t at = 0; at + kTsPacketSize <= stream.size(); at += kTsPacketSize) {
        const uint8_t* p = stream.data() + at;
        if (p[0] != kTsSyncByte) {
            ADD_FAILURE() << "no sync byte at " << at;
            break;
        }
        PacketView v;
        v.header = ReadTsPacketHeader(p);
        size_t payload = 4;
        // Bit 2 of the adaptation control announces an adaptation field, bit 1 a payload, and 3
        // means both. An adaptation length of 7 puts the payload at byte 5 + 7 = 12 and leaves it
        // 176 bytes.
        if (v.header.adaptationControl & 2) {
            v.hasAdaptation = true;
            uint32_t length = p[4];
            EXPECT_LE(length, 183u) << "packet at " << at;
            // The field starts at byte 5, so 183 is the most that fits: 5 + 183 = 188. Without the
            // cap a bad length would make both assigns read past the packet.
            if (length > 183) length = 183;
            v.adaptation.assign(p + 5, p + 5 + length);
            payload = 5 + length;
        }
        if (v.header.adaptationControl & 1) v.payload.assign(p + payload, p + kTsPacketSize);
        packets.push_back(std::move(v));
    }
    return packets;
}

// The PES come out in the order they were finished, not begun: one ends when the next unit start
// of its PID arrives, and those open at the end follow in ascending PID order.
std::vector<PesView> CollectPes(const std::vector<PacketView>& packets) {
    std::vector<PesView> done;
    std::map<uint32_t, PesView> open;
    auto close = [&](uint32_t pid) {
        auto it = open.find(pid);
        if (it == open.end()) return;
        PesView& pes = it->second;
        EXPECT_TRUE(ReadPesHeader(pes.bytes.data(), static_cast<uint32_t>(pes.bytes.size()),
                                  &pes.info));
        done.push_back(std::move(pes));
        open.erase(it);
    };
    for (const PacketView& p : packets) {
        const uint32_t pid = p.header.pid;
        // These two PIDs carry table sections, which have no PES header to read.
        if (pid == kTsPatPid || pid == kTsPmtPid) continue;
        if (p.header.unitStart) {
            close(pid);
            open[pid].pid = pid;
        }
        auto it = open.find(pid);
        // Payload that arrives before the first unit start of its PID is the rest of a PES whose
        // header was never seen.
        if (it == open.end()) continue;
        it->second.bytes.insert(it->second.bytes.end(), p.payload.begin(), p.payload.end());
    }
    while (!open.empty()) close(open.begin()->first);
    return done;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its result also
    // tells of buffered bytes that could not be written.
    return std::fclose(f) == 0 && ok;
}

std::string TsFixture(const char* name) { return std::string(MUXORA_TEST_DATA_DIR) + "/ts/" + name; }

bool PcrOf(const PacketView& p, uint32_t* clock45) {
    // The length byte is not part of `adaptation`, so index 0 holds the flags, with 0x10 for a
    // PCR, and seven bytes cover the flags and the six PCR bytes. The four bytes read next are the
    // upper 32 of the 33 base bits, which halves the 90 kHz count: a base of 90000 gives 45000.
    if (!p.hasAdaptation || p.adaptation.size() < 7 || (p.adaptation[0] & 0x10) == 0) return false;
    *clock45 = GetU32BE(p.adaptation.data() + 1);
    return true;
}

std::vector<RecordedFrame> ParseTs(const Bytes& stream, size_t piece, FramesBeforeKey* dropped) {
    RecordingPacker recorder;
    TsParser parser;
    EXPECT_EQ(parser.Init(), MUXORA_OK);
    const auto header = MakeMediaInfo(SF_TS, VC_H264);
    EXPECT_EQ(parser.SetMediaInfo(header.data(), SF_TS), MUXORA_OK);
    parser.SetTargetPacker(&recorder);
    recorder.Start(0);
    parser.Start(0);
    // An empty stream makes the step 0 as well, but then the loop below is not entered.
    const size_t step = piece == 0 ? stream.size() : piece;
    for (size_t at = 0; at < stream.size(); at += step) {
        const size_t n = stream.size() - at < step ? stream.size() - at : step;
        EXPECT_EQ(parser.InputData(INPUT_STREAM, stream.data() + at, static_cast<uint32_t>(n)),
                  MUXORA_OK);
    }
    // The drop counts and the frames are read only after Stop, so whatever it still delivers is
    // included.
    parser.Stop();
    if (dropped != nullptr) *dropped = parser.DroppedBeforeKey();
    return recorder.frames;
}

size_t VideoOnlyCount(const std::vector<RecordedFrame>& frames) {
    size_t n = 0;
    for (const RecordedFrame& f : frames) n += f.info.frameType != FRAME_AUDIO;
    return n;
}

std::vector<Bytes> VideoPayloadFrames(const Bytes& stream) {
    const std::vector<PacketView> packets = SplitPackets(stream);
    // The video PID: the one whose PES have a video stream_id.
    std::vector<PacketView> video;
    int32_t pid = -1;
    for (const PacketView& p : packets) {
        const std::vector<uint8_t>& b = p.payload;
        // The first payload that opens with 00 00 01 and a stream_id from E0 to EF settles the
        // PID; packets before it are not kept.
        if (pid < 0 && p.header.unitStart && b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 &&
            (b[3] & 0xF0) == 0xE0) {
            pid = static_cast<int32_t>(p.header.pid);
        }
        if (pid >= 0 && p.header.pid == static_cast<uint32_t>(pid)) video.push_back(p);
    }
    std::vector<Bytes> frames;
    for (const PesView& pes : CollectPes(video)) {
        // A PES with a PTS opens a frame and one without continues it, so PTS, none, PTS makes two
        // frames. What comes before the first PTS belongs to no frame and is skipped.
        if (pes.info.hasPts) frames.emplace_back();
        if (frames.empty()) continue;
        const Bytes payload = pes.Payload();
        frames.back().insert(frames.back().end(), payload.begin(), payload.end());
    }
    return frames;
}

// Notes the offsets first and inserts afterwards, since the frame goes back unchanged when no
// slice is found. 00 00 01 09 F0 00 00 01 65 notes offsets 0 and 5 and grows from 9 to 11 bytes.
Bytes WidenedReference(const Bytes& frame) {
    std::vector<size_t> at;
    bool slice = false;
    for (size_t i = 0; i + 4 <= frame.size() && at.size() < 64; ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
        const uint8_t type = frame[i + 3] & 0x1F;
        const bool isSlice = type == 1 || type == 5;
        // A start code that already has a zero in front is not noted and does not count towards
        // the 64. A slice still ends the search in that case, and the codes noted before it are
        // widened.
        if ((isSlice || (type >= 6 && type <= 9)) && (i == 0 || frame[i - 1] != 0)) at.push_back(i);
        if (isSlice) {
            slice = true;
            break;
        }
        i += 2;
    }
    if (!slice) return frame;
    Bytes out;
    size_t next = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (next < at.size() && at[next] == i) {
            out.push_back(0x00);
            ++next;
        }
        out.push_back(frame[i]);
    }
    return out;
}

void ExpectFramesWidenedAsReference(const Bytes& stream, bool h264, const std::string& name) {
    std::vector<Bytes> expected = VideoPayloadFrames(stream);
    ASSERT_FALSE(expected.empty()) << name;
    if (h264) {
        for (Bytes& f : expected) f = WidenedReference(f);
    }
    // Whole, packet by packet, and in sevens: 188 leaves a remainder of 6 when divided by 7, so
    // the piece borders shift from packet to packet and also fall inside headers.
    for (size_t piece : {0, 188, 7}) {
        std::vector<Bytes> got;
        for (const RecordedFrame& f : ParseTs(stream, piece)) {
            if (f.info.frameType != FRAME_AUDIO) got.push_back(f.data);
        }
        ASSERT_EQ(got.size(), expected.size()) << name << " in pieces of " << piece;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], expected[i]) << name << " in pieces of " << piece << ", frame " << i;
        }
    }
}

std::vector<Bytes> PackTsFrames(const std::vector<RecordedFrame>& frames, uint32_t videoCodec,
                                uint32_t audioCodec, uint32_t packSize) {
    TsPacker packer;
    Capture capture;
    EXPECT_EQ(packer.Init(), MUXORA_OK);
    auto header = MakeMediaInfo(SF_PS, videoCodec, audioCodec);
    PutU8(header.data() + 14, 1);
    PutU8(header.data() + 15, 8);
    PutU32LE(header.data() + 16, 8000);
    PutU32LE(header.data() + 20, 64000);
    EXPECT_EQ(packer.SetMediaInfo(header.data(), packSize), MUXORA_OK);
    packer.RegisterOutputCallback(Capture::Callback, capture.user());
    packer.Start(0);
    std::vector<Bytes> packed;
    for (const RecordedFrame& f : frames) {
        FrameInfo info = f.info;
        // Emptied before each frame so that the capture holds that frame's output alone; the first
        // time this also drops anything Start put out.
        capture.records.clear();
        EXPECT_EQ(packer.InputFrame(f.data.data(), static_cast<uint32_t>(f.data.size()), &info),
                  MUXORA_OK);
        packed.push_back(capture.Stream());
    }
    capture.records.clear();
    packer.Stop();
    const Bytes rest = capture.Stream();  // what Stop still hands out
    // Output that comes only with Stop is credited to the last frame; without frames it is
    // dropped.
    if (!packed.empty()) packed.back().insert(packed.back().end(), rest.begin(), rest.end());
    return packed;
}

Bytes PackTs(const std::vector<RecordedFrame>& frames, uint32_t videoCodec, uint32_t audioCodec,
             uint32_t packSize) {
    Bytes stream;
    for (const Bytes& frame : PackTsFrames(frames, videoCodec, audioCodec, packSize)) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

}  // namespace muxora::testing
