#include "formats/ts/ts_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "codec/audio_headers.h"
#include "core/byte_io.h"
#include "core/crc32.h"
#include "formats/ps/ps_test_util.h"
#include "formats/ts/ts_packer.h"
#include "formats/ts/ts_test_util.h"
#include "support/test_stages.h"

namespace muxora {
namespace {

// Where our packer puts the first frame, in milliseconds.
constexpr uint32_t kLeadMs = kTsClockLead45k / 45;

using testing::Bytes;
using testing::TsFixture;
using testing::MakeFrame;
using testing::PackTs;
using testing::PackTsFrames;
using testing::ParseTs;
using testing::Pattern;
using testing::ReadFileBytes;
using testing::RecordedFrame;

std::vector<RecordedFrame> VideoOnly(const std::vector<RecordedFrame>& frames) {
    std::vector<RecordedFrame> video;
    for (const auto& f : frames) {
        if (f.info.frameType != FRAME_AUDIO) video.push_back(f);
    }
    return video;
}

std::vector<RecordedFrame> AudioOnly(const std::vector<RecordedFrame>& frames) {
    std::vector<RecordedFrame> audio;
    for (const auto& f : frames) {
        if (f.info.frameType == FRAME_AUDIO) audio.push_back(f);
    }
    return audio;
}

struct Fixture {
    const char* file;
    uint32_t videoFrames;  // as made (see the README beside the files)
    bool audio;
    float intervalMs;
    uint32_t height;  // H.264: the coded height, in whole macroblocks
};

const Fixture kFixtures[] = {
    {"h264_mp2.ts", 25, true, 40.0f, 120},  // 128 coded lines cropped to 120
    {"h264_bframes.ts", 30, false, 3003 / 90.0f, 120},
    {"mpeg4_mp2.ts", 25, true, 40.0f, 120},
};

// The video packets as Debian's ffprobe lists them, in stream order.
struct ProbePacket {
    int64_t pts;
    bool key;
    size_t size;
};
bool ProbeVideoPackets(const std::string& path, std::vector<ProbePacket>* packets) {
    std::string out;
    if (testing::RunCommand("ffprobe -v error -select_streams v -show_entries "
                            "packet=pts,flags,size -of csv=p=0 '" + path + "'", &out) != 0) {
        return false;
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string pts, size, flags;
        if (!std::getline(fields, pts, ',') || !std::getline(fields, size, ',') ||
            !std::getline(fields, flags, ',')) {
            continue;
        }
        packets->push_back({std::stoll(pts), flags.find('K') != std::string::npos,
                            static_cast<size_t>(std::stoul(size))});
    }
    return true;
}

TEST(TsParser, ForeignStreamsGiveEveryVideoFrame) {
    for (const Fixture& fx : kFixtures) {
        const Bytes stream = ReadFileBytes(TsFixture(fx.file));
        ASSERT_FALSE(stream.empty()) << fx.file;
        const auto frames = ParseTs(stream);
        const auto video = VideoOnly(frames);
        ASSERT_EQ(video.size(), fx.videoFrames) << fx.file;
        EXPECT_EQ(video.front().info.frameType, FRAME_I) << fx.file;
        bool audioSeen = false;
        for (size_t i = 0; i < video.size(); ++i) {
            const FrameInfo& fi = video[i].info;
            EXPECT_EQ(fi.frameNumber, i + 1) << fx.file << " frame " << i;
            EXPECT_EQ(fi.width, 160u) << fx.file;
            EXPECT_EQ(fi.height, fx.height) << fx.file;
            EXPECT_EQ(fi.bFrameCount, 0u) << fx.file;
            EXPECT_NEAR(fi.frameInterval, fx.intervalMs, 0.01) << fx.file << " frame " << i;
        }
        for (const auto& f : frames) audioSeen |= f.info.frameType == FRAME_AUDIO;
        EXPECT_EQ(audioSeen, fx.audio) << fx.file;
    }
}

TEST(TsParser, ForeignFramesMatchWhatFfprobeSees) {
    if (!testing::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    for (const Fixture& fx : kFixtures) {
        std::vector<ProbePacket> probe;
        ASSERT_TRUE(ProbeVideoPackets(TsFixture(fx.file), &probe)) << fx.file;
        const auto video = VideoOnly(ParseTs(ReadFileBytes(TsFixture(fx.file))));
        ASSERT_EQ(video.size(), probe.size()) << fx.file;
        size_t bFrames = 0;
        for (size_t i = 0; i < video.size(); ++i) {
            const FrameInfo& fi = video[i].info;
            EXPECT_EQ(fi.frameType == FRAME_I, probe[i].key) << fx.file << " frame " << i;
            EXPECT_EQ(fi.timeStamp, static_cast<uint32_t>(probe[i].pts / 90)) << fx.file << " frame " << i;
            // Widened start codes may add a byte per unit before the slice.
            EXPECT_GE(video[i].data.size(), probe[i].size) << fx.file << " frame " << i;
            EXPECT_LE(video[i].data.size(), probe[i].size + 4) << fx.file << " frame " << i;
            bFrames += fi.frameType == FRAME_B;
        }
        EXPECT_EQ(bFrames > 0, std::string(fx.file) == "h264_bframes.ts") << fx.file;
    }
}

TEST(TsParser, PiecesOfAnySizeGiveTheSameFrames) {
    const Bytes stream = ReadFileBytes(TsFixture("h264_mp2.ts"));
    const auto whole = ParseTs(stream);
    ASSERT_FALSE(whole.empty());
    for (size_t piece : {1, 7, 187, 188, 189, 1000, 65536}) {
        const auto frames = ParseTs(stream, piece);
        ASSERT_EQ(frames.size(), whole.size()) << "pieces of " << piece;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].data, whole[i].data) << "pieces of " << piece << ", frame " << i;
            EXPECT_EQ(std::memcmp(&frames[i].info, &whole[i].info, sizeof(FrameInfo)), 0)
                << "pieces of " << piece << ", frame " << i;
        }
    }
}

// ffmpeg's MP2 audio PES (24 ms frames from 1400 ms) come out with their own
// presentation times, each as soon as its PES is complete: in stream order,
// after the video frame begun before it.
TEST(TsParser, AudioComesInStreamOrderWithItsOwnPresentationTime) {
    const auto frames = ParseTs(ReadFileBytes(TsFixture("h264_mp2.ts")));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().info.frameType, FRAME_I);
    uint32_t lastVideo = 0;
    uint32_t lastAudio = 0;
    size_t audio = 0;
    for (const auto& f : frames) {
        if (f.info.frameType != FRAME_AUDIO) {
            lastVideo = f.info.timeStamp;
            continue;
        }
        if (audio > 0) {
            EXPECT_GT(f.info.timeStamp, lastAudio);
        }
        ++audio;
        lastAudio = f.info.timeStamp;
        EXPECT_GE(f.info.timeStamp, 1400u);
        EXPECT_EQ((f.info.timeStamp - 1400) % 24, 0u) << f.info.timeStamp;
        // Never far from the video around it: within a PES of audio.
        EXPECT_LT(f.info.timeStamp > lastVideo ? f.info.timeStamp - lastVideo : lastVideo - f.info.timeStamp, 400u);
        EXPECT_EQ(f.info.frameNumber, 0xFFFFFFFFu);
        EXPECT_EQ(f.info.width, 0xFFFFFFFFu);
        EXPECT_EQ(f.info.frameInterval, -1.0f);
        EXPECT_EQ(f.info.year, 0xFFFFFFFFu);
        // An MPEG audio frame header starts every audio frame.
        ASSERT_GE(f.data.size(), 4u);
        EXPECT_EQ(GetU16BE(f.data.data()) & 0xFFE0, 0xFFE0u);
    }
    EXPECT_GT(audio, 0u);
}

// ffmpeg puts fifteen MP2 frames of 192 bytes (64 kbit/s, 48 kHz) into a
// PES: each goes on alone, with its own time, so that the 42 frames ffprobe
// lists come out back to back, 24 ms apart from 1400 ms.
TEST(TsParser, MpegAudioPesOfManyFramesGoesOnFrameByFrame) {
    std::vector<uint32_t> times;
    for (const auto& f : ParseTs(ReadFileBytes(TsFixture("h264_mp2.ts")))) {
        if (f.info.frameType != FRAME_AUDIO) continue;
        MpegAudioHeader h;
        ASSERT_TRUE(ReadMpegAudioHeader(f.data.data(), f.data.size(), &h));
        EXPECT_EQ(f.data.size(), h.frameLength);
        EXPECT_EQ(h.frameLength, 192u);
        times.push_back(f.info.timeStamp);
    }
    ASSERT_EQ(times.size(), 42u);
    for (size_t k = 0; k < times.size(); ++k) EXPECT_EQ(times[k], 1400u + 24u * k) << "frame " << k;
}

// AAC travels as stream_type 0x0F with an ADTS header in front of each raw
// frame (ISO/IEC 13818-7, 6.2); the parser hands the raw frames back, also
// when a PES holds several ADTS frames, as other writers put them.
TEST(TsParser, AacGoesAsAdtsAndComesBackRaw) {
    const auto units = testing::LoadAccessUnits("h264_nob");
    const Bytes raw1 = Pattern(200, 1), raw2 = Pattern(90, 2);
    std::vector<RecordedFrame> in = {{MakeFrame(FRAME_I, 0, 0), units[0].bytes},
                                     {MakeFrame(FRAME_P, 1, 40), units[1].bytes},
                                     {MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 0), raw1},
                                     {MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 128), raw2}};
    const Bytes stream = PackTs(in, VC_H264, AC_AAC);
    // The PMT names the stream 0x0F; each audio PES is one ADTS frame of
    // 8000 Hz (index 11), one channel, frame_length = 7 + raw length.
    bool typeSeen = false;
    std::vector<Bytes> payloads;
    for (const auto& pes : testing::CollectPes(testing::SplitPackets(stream))) {
        if (pes.pid == kTsAudioPid) payloads.push_back(pes.Payload());
    }
    for (const auto& p : testing::SplitPackets(stream)) {
        if (p.header.pid != kTsPmtPid) continue;
        ByteReader r(p.payload.data() + 1, p.payload.size() - 1);
        TsPmtInfo pmt;
        ASSERT_TRUE(ReadPmtSection(r, kTsProgramNumber, false, &pmt));
        typeSeen = pmt.audioStreamType == 0x0F;
    }
    EXPECT_TRUE(typeSeen);
    ASSERT_EQ(payloads.size(), 2u);
    const uint32_t total = 7 + 200;
    const Bytes adts = {0xFF, 0xF9, 0x6C, static_cast<uint8_t>(0x40 | total >> 11),
                        static_cast<uint8_t>(total >> 3),
                        static_cast<uint8_t>((total << 5 | 0x1F) & 0xFF), 0xFC};
    EXPECT_EQ(Bytes(payloads[0].begin(), payloads[0].begin() + 7), adts);
    EXPECT_EQ(Bytes(payloads[0].begin() + 7, payloads[0].begin() + 7 + 200), raw1);

    std::vector<Bytes> audio;
    for (const auto& f : ParseTs(stream)) {
        if (f.info.frameType == FRAME_AUDIO) audio.push_back(f.data);
    }
    EXPECT_EQ(audio, (std::vector<Bytes>{raw1, raw2}));

    // Both ADTS frames in one PES: packed as MPEG audio (no header added),
    // then named AAC in the PMT.
    Bytes two = payloads[0];
    two.resize(7 + 200);
    two.insert(two.end(), payloads[1].begin(), payloads[1].begin() + 7 + 90);
    Bytes mixed = PackTs({in[0], in[1], {MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 0), two}}, VC_H264,
                         AC_MPEG);
    for (size_t at = 0; at + 188 <= mixed.size(); at += 188) {
        uint8_t* p = mixed.data() + at;
        if ((GetU16BE(p + 1) & 0x1FFF) != kTsPmtPid) continue;
        uint8_t* pointer = p + 5 + p[4];  // behind the adaptation field
        uint8_t* section = pointer + 1 + *pointer;
        const uint32_t length = 3 + (GetU16BE(section + 1) & 0x0FFF);
        for (uint32_t i = 12 + (GetU16BE(section + 10) & 0x0FFF); i + 5 <= length - 4;
             i += 5 + (GetU16BE(section + i + 3) & 0x0FFF)) {
            if (section[i] == 0x03) section[i] = 0x0F;
        }
        PutU32BE(section + length - 4, Crc32Mpeg2(section, length - 4));
    }
    audio.clear();
    std::vector<uint32_t> stamps;
    for (const auto& f : ParseTs(mixed)) {
        if (f.info.frameType != FRAME_AUDIO) continue;
        audio.push_back(f.data);
        stamps.push_back(f.info.timeStamp);
    }
    EXPECT_EQ(audio, (std::vector<Bytes>{raw1, raw2}));
    // The second frame of the PES is 1024 samples at 8000 Hz later.
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[1] - stamps[0], 128u);
}

TEST(TsParser, ForeignTimeCountsFromTheFirstFrame) {
    const auto video = VideoOnly(ParseTs(ReadFileBytes(TsFixture("h264_mp2.ts"))));
    ASSERT_EQ(video.size(), 25u);
    struct Want {
        size_t frame;
        uint32_t second, millisecond;
    };
    // Frames since the first at 40 ms; the 40 ms step from the frame before,
    // divided by 45, adds nothing.
    const Want wants[] = {{0, 0, 0}, {1, 0, 40}, {12, 0, 480}, {24, 0, 960}};
    for (const Want& w : wants) {
        const FrameInfo& fi = video[w.frame].info;
        EXPECT_EQ(fi.year, 0u);
        EXPECT_EQ(fi.month, 0u);
        EXPECT_EQ(fi.day, 0u);
        EXPECT_EQ(fi.hour, 0u);
        EXPECT_EQ(fi.second, w.second) << "frame " << w.frame;
        EXPECT_EQ(fi.millisecond, w.millisecond) << "frame " << w.frame;
    }
}

// The ffmpeg frames given device marks, numbers and times, as a device
// stream would carry them.
std::vector<RecordedFrame> DeviceFrames() {
    std::vector<RecordedFrame> frames = ParseTs(ReadFileBytes(TsFixture("h264_mp2.ts")));
    uint32_t number = 500;
    uint32_t second = 0;
    for (auto& f : frames) {
        FrameInfo& fi = f.info;
        if (fi.frameType == FRAME_AUDIO) {
            f.data.resize(320);  // G.711 A-law, 40 ms
            continue;
        }
        fi.frameNumber = number++;
        fi.companyMark = kCompanyMark;
        fi.descriptorVersion = 2;
        fi.videoAttribute = 0;
        fi.privateByte = 0x33;
        fi.year = 2026;
        fi.month = 12;
        fi.day = 31;
        fi.hour = 23;
        fi.minute = 59;
        fi.second = second++ % 60;
        fi.millisecond = 250;
    }
    return frames;
}

// Each PID's frames come in order.
TEST(TsParser, OwnStreamsComeBackFrameForFrame) {
    const auto all = DeviceFrames();
    const Bytes stream = PackTs(all, VC_H264, AC_G711A);
    const auto sent = VideoOnly(all);
    const auto sentAudio = AudioOnly(all);
    ASSERT_FALSE(sentAudio.empty());
    for (size_t piece : {0, 1, 188, 5000}) {
        const auto gotAll = ParseTs(stream, piece);
        const auto got = VideoOnly(gotAll);
        const auto gotAudio = AudioOnly(gotAll);
        ASSERT_EQ(gotAudio.size(), sentAudio.size()) << "pieces of " << piece;
        for (size_t i = 0; i < gotAudio.size(); ++i) {
            EXPECT_EQ(gotAudio[i].data, sentAudio[i].data) << "audio frame " << i;
        }
        ASSERT_EQ(got.size(), sent.size()) << "pieces of " << piece;
        const FrameInfo* lastI = nullptr;
        const uint32_t t0 = sent.front().info.timeStamp;
        for (size_t i = 0; i < got.size(); ++i) {
            const FrameInfo& in = sent[i].info;
            const FrameInfo& out = got[i].info;
            EXPECT_EQ(got[i].data, sent[i].data) << "frame " << i;
            EXPECT_EQ(out.frameType, in.frameType) << "frame " << i;
            EXPECT_EQ(out.timeStamp, in.timeStamp - t0 + kLeadMs) << "frame " << i;
            EXPECT_EQ(out.frameNumber, in.frameNumber) << "frame " << i;
            EXPECT_EQ(out.width, in.width);
            EXPECT_EQ(out.height, in.height);
            EXPECT_EQ(out.companyMark, kCompanyMark);
            EXPECT_EQ(out.descriptorVersion, 2u);
            EXPECT_EQ(out.privateByte, 0x33u);
            EXPECT_EQ(out.videoAttribute, 0u);
            EXPECT_EQ(out.frameInterval, in.frameInterval);
            // The device time travels in the PMT before each I frame: a frame
            // shows the time of the I frame that began its group.
            if (in.frameType == FRAME_I) lastI = &in;
            ASSERT_NE(lastI, nullptr);
            EXPECT_EQ(out.year, 2026u);
            EXPECT_EQ(out.month, 12u);
            EXPECT_EQ(out.day, 31u);
            EXPECT_EQ(out.hour, 23u);
            EXPECT_EQ(out.minute, 59u);
            EXPECT_EQ(out.second, lastI->second) << "frame " << i;
            EXPECT_EQ(out.millisecond, 250u);
        }
    }
}

// A TsParser fed call by call, as a live source feeds it.
struct LiveTs {
    testing::RecordingPacker recorder;
    TsParser parser;
    LiveTs() {
        EXPECT_EQ(parser.Init(), MUXORA_OK);
        const auto header = testing::MakeMediaInfo(SF_TS, VC_H264);
        EXPECT_EQ(parser.SetMediaInfo(header.data(), SF_TS), MUXORA_OK);
        parser.SetTargetPacker(&recorder);
        recorder.Start(0);
        parser.Start(0);
    }
    uint32_t Input(const uint8_t* data, size_t n) {
        return parser.InputData(INPUT_STREAM, data, static_cast<uint32_t>(n));
    }
    // The frames handed on by the end of the call.
    size_t Feed(const uint8_t* data, size_t n) {
        EXPECT_EQ(Input(data, n), MUXORA_OK);
        return recorder.frames.size();
    }
    std::vector<uint32_t> Types() const {
        std::vector<uint32_t> types;
        for (const auto& f : recorder.frames) types.push_back(f.info.frameType);
        return types;
    }
};

// A frame goes on within the call that brings its last packet, whatever the
// pieces, and never before: our own streams mark a frame's last PES, and
// every PES declares its length. Other writers' video, without the mark,
// goes on when the next frame begins, the last one at Stop.
TEST(TsParser, AWholeFrameGoesOnInTheCallThatCompletesIt) {
    struct Case {
        const char* name;
        bool own;
        uint32_t packSize;
        size_t piece;  // 0: one frame a call
        size_t lag;    // frames whole but held
    };
    const Case cases[] = {
        {"own, one PES a frame, a frame a call", true, 5120, 0, 0},
        {"own, one PES a frame, a packet a call", true, 5120, 188, 0},
        {"own, several PES a frame, pieces across packets", true, 600, 1000, 0},
        {"own, several PES a frame, a byte a call", true, 600, 1, 0},
        {"another writer's video, a frame a call", false, 5120, 0, 1},
    };
    for (const Case& c : cases) {
        auto sent = DeviceFrames();
        if (!c.own) {
            sent = VideoOnly(sent);
            for (auto& f : sent) f.info.companyMark = 0;
        }
        const std::vector<Bytes> packed = PackTsFrames(sent, VC_H264, AC_G711A, c.packSize);
        Bytes stream;
        std::vector<size_t> ends;  // where each frame's packets end
        std::vector<size_t> calls;  // where each call ends
        for (const Bytes& frame : packed) {
            stream.insert(stream.end(), frame.begin(), frame.end());
            ends.push_back(stream.size());
            if (c.piece == 0) calls.push_back(stream.size());
        }
        for (size_t at = c.piece; c.piece != 0 && at < stream.size() + c.piece; at += c.piece) {
            calls.push_back(std::min(at, stream.size()));
        }
        LiveTs live;
        size_t fed = 0;
        for (size_t end : calls) {
            const size_t delivered = live.Feed(stream.data() + fed, end - fed);
            fed = end;
            const size_t whole = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), fed) - ends.begin());
            ASSERT_EQ(delivered, whole > c.lag ? whole - c.lag : 0) << c.name << ", " << fed << " bytes in";
        }
        live.parser.Stop();
        const auto batch = ParseTs(stream);
        ASSERT_EQ(live.recorder.frames.size(), batch.size()) << c.name;
        ASSERT_EQ(batch.size(), sent.size()) << c.name;
        for (size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(live.recorder.frames[i].data, batch[i].data) << c.name << ", frame " << i;
            EXPECT_EQ(live.recorder.frames[i].info.frameType, sent[i].info.frameType) << c.name << ", frame " << i;
        }
    }
}

// Another writer's video frame may go on in PES without a PTS, but not
// after the code that ends its sequence: such a frame goes on at once. An
// H.264 end of sequence may still be followed by an end of stream.
TEST(TsParser, AnotherWritersFrameGoesOnAtTheEndOfItsSequence) {
    struct Case {
        const char* name;
        const char* file;
        uint32_t videoCodec;
        Bytes end;
        bool atOnce;
    };
    const Case cases[] = {
        {"H.264 end of stream", "h264_mp2.ts", VC_H264, {0, 0, 1, 0x0B}, true},
        {"H.264 end of sequence", "h264_mp2.ts", VC_H264, {0, 0, 1, 0x0A}, false},
        {"MPEG-4 visual object sequence end", "mpeg4_mp2.ts", VC_MPEG4, {0, 0, 1, 0xB1}, true},
    };
    for (const Case& c : cases) {
        auto sent = VideoOnly(ParseTs(ReadFileBytes(TsFixture(c.file))));
        ASSERT_GE(sent.size(), 3u) << c.name;
        sent.resize(3);
        sent[2].data.insert(sent[2].data.end(), c.end.begin(), c.end.end());
        LiveTs live;
        std::vector<size_t> delivered;
        for (const Bytes& frame : PackTsFrames(sent, c.videoCodec, AC_NONE)) {
            delivered.push_back(live.Feed(frame.data(), frame.size()));
        }
        EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, c.atOnce ? 3u : 2u})) << c.name;
        live.parser.Stop();
        ASSERT_EQ(live.recorder.frames.size(), 3u) << c.name;
        EXPECT_EQ(live.recorder.frames[2].data, sent[2].data) << c.name;
    }
}

// A lost packet costs the frame it belongs to, never the whole frame before
// it, even when it is the packet that begins the next PES.
TEST(TsParser, ALostPacketCostsOnlyItsOwnFrame) {
    auto sent = VideoOnly(DeviceFrames());
    sent.resize(5);
    sent[3].data.resize(sent[3].data.size() + 400, 0);  // trailing zero bytes: several packets
    const std::vector<Bytes> packed = PackTsFrames(sent, VC_H264, AC_NONE);
    ASSERT_GE(packed[3].size(), 3 * kTsPacketSize);
    struct Case {
        const char* name;
        size_t packet;  // of the fourth frame
    };
    const Case cases[] = {{"its first packet", 0}, {"a packet inside it", 1}};
    for (const Case& c : cases) {
        LiveTs live;
        for (size_t k = 0; k < packed.size(); ++k) {
            Bytes frame = packed[k];
            if (k == 3) {
                const auto at = frame.begin() + static_cast<ptrdiff_t>(c.packet * kTsPacketSize);
                frame.erase(at, at + kTsPacketSize);
            }
            live.Feed(frame.data(), frame.size());
        }
        live.parser.Stop();
        const auto& got = live.recorder.frames;
        ASSERT_EQ(got.size(), 4u) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            const size_t want = i < 3 ? i : 4;
            EXPECT_EQ(got[i].data, sent[want].data) << c.name << ", frame " << i;
            EXPECT_EQ(got[i].info.frameNumber, sent[want].info.frameNumber) << c.name << ", frame " << i;
        }
    }
}

// A whole frame waits for the frame begun before it on the other PID:
// frames go on in the order they began.
TEST(TsParser, AWholeFrameWaitsForTheFrameBegunBeforeIt) {
    auto device = VideoOnly(DeviceFrames());
    device[1].data.resize(device[1].data.size() + 400, 0);  // trailing zero bytes: several packets
    const std::vector<RecordedFrame> sent = {device[0], device[1],
                                             {MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 40), Pattern(320, 3)}};
    ASSERT_EQ(sent[1].info.frameType, FRAME_P);
    const std::vector<Bytes> packed = PackTsFrames(sent, VC_H264, AC_G711A);
    const Bytes& video = packed[1];
    const Bytes& audio = packed[2];
    ASSERT_GT(video.size(), kTsPacketSize);
    ASSERT_GT(audio.size(), kTsPacketSize);
    struct Step {
        const Bytes* frame;
        size_t from, to;  // packets
        std::vector<uint32_t> types;  // handed on so far
    };
    const size_t v = video.size() / kTsPacketSize, a = audio.size() / kTsPacketSize;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"audio inside a video frame",
         {{&video, 0, 1, {FRAME_I}},
          {&audio, 0, a, {FRAME_I}},
          {&video, 1, v, {FRAME_I, FRAME_P, FRAME_AUDIO}}}},
        {"video inside an audio frame",
         {{&audio, 0, 1, {FRAME_I}},
          {&video, 0, v, {FRAME_I}},
          {&audio, 1, a, {FRAME_I, FRAME_AUDIO, FRAME_P}}}},
    };
    for (const Case& c : cases) {
        LiveTs live;
        live.Feed(packed[0].data(), packed[0].size());
        for (const Step& s : c.steps) {
            live.Feed(s.frame->data() + s.from * kTsPacketSize, (s.to - s.from) * kTsPacketSize);
            EXPECT_EQ(live.Types(), s.types) << c.name << ", after packets " << s.from << " to " << s.to;
        }
        live.parser.Stop();
        EXPECT_EQ(live.recorder.frames.size(), 3u) << c.name;
    }
}

TEST(TsParser, BFramesComeBackAtTheirPresentationTimes) {
    auto sent = ParseTs(ReadFileBytes(TsFixture("h264_bframes.ts")));
    for (auto& f : sent) f.info.companyMark = kCompanyMark;
    const auto got = ParseTs(PackTs(sent, VC_H264, AC_NONE));
    ASSERT_EQ(got.size(), sent.size());
    const uint32_t t0 = sent.front().info.timeStamp;
    for (size_t i = 0; i < got.size(); ++i) {
        const FrameInfo& in = sent[i].info;
        EXPECT_EQ(got[i].info.frameType, in.frameType) << "frame " << i;
        // Counted from the first frame, which the packer puts at its lead.
        EXPECT_EQ(got[i].info.timeStamp, in.timeStamp - t0 + kLeadMs) << "frame " << i;
        EXPECT_EQ(got[i].data, sent[i].data) << "frame " << i;
    }
}

// Gives every start code before the first slice three bytes.
Bytes NarrowStartCodes(const Bytes& frame) {
    Bytes out;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i + 4 < frame.size() && GetU32BE(&frame[i]) == 1) {
            const uint32_t type = frame[i + 4] & 0x1F;
            out.insert(out.end(), {0, 0, 1});
            i += 3;  // at the 01
            if (type == 1 || type == 5) {
                out.insert(out.end(), frame.begin() + static_cast<long>(i) + 1, frame.end());
                return out;
            }
            continue;
        }
        out.push_back(frame[i]);
    }
    return out;
}

TEST(TsParser, H264StartCodesBeforeTheFirstSliceBecomeFourBytes) {
    const auto video = VideoOnly(ParseTs(ReadFileBytes(TsFixture("h264_bframes.ts"))));
    ASSERT_GE(video.size(), 2u);
    std::vector<RecordedFrame> narrow = {video[0], video[1]};
    for (auto& f : narrow) f.data = NarrowStartCodes(f.data);
    ASSERT_LT(narrow[0].data.size(), video[0].data.size()) << "the I frame has units to widen";
    const auto got = ParseTs(PackTs(narrow, VC_H264, AC_NONE));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, video[0].data);
    EXPECT_EQ(got[1].data, video[1].data);
}

// The frames handed on equal the reference widening of the frames sent,
// however the stream is cut: ffmpeg's streams (three-byte codes on SEI and
// IDR slices) and our own streams carrying hand-made frames.
TEST(TsParser, StartCodesAreWidenedAsTheReferenceDoes) {
    for (const char* file : {"h264_mp2.ts", "h264_bframes.ts", "mpeg4_mp2.ts"}) {
        const bool h264 = std::string(file) != "mpeg4_mp2.ts";
        testing::ExpectFramesWidenedAsReference(ReadFileBytes(TsFixture(file)), h264, file);
    }
    // Units of the fixture's first frame, each without its start code.
    std::vector<Bytes> units;
    const Bytes first = testing::VideoPayloadFrames(ReadFileBytes(TsFixture("h264_mp2.ts")))[0];
    for (size_t i = 0; i + 3 <= first.size(); ++i) {
        if (first[i] != 0 || first[i + 1] != 0 || first[i + 2] != 1) continue;
        if (!units.empty()) {
            while (!units.back().empty() && units.back().back() == 0) units.back().pop_back();
        }
        units.emplace_back();
        i += 2;
        for (size_t j = i + 1; j < first.size(); ++j) {
            if (j + 3 <= first.size() && first[j] == 0 && first[j + 1] == 0 && first[j + 2] == 1) break;
            units.back().push_back(first[j]);
        }
    }
    auto unitOf = [&units](uint8_t type) {
        for (const Bytes& u : units) {
            if ((u[0] & 0x1F) == type) return u;
        }
        ADD_FAILURE() << "no unit of type " << int(type);
        return Bytes{type};
    };
    const Bytes aud = unitOf(9), sps = unitOf(7), pps = unitOf(8), idr = unitOf(5);
    auto join = [](std::initializer_list<std::pair<Bytes, Bytes>> parts) {
        Bytes out;
        for (const auto& part : parts) {
            out.insert(out.end(), part.first.begin(), part.first.end());
            out.insert(out.end(), part.second.begin(), part.second.end());
        }
        return out;
    };
    const Bytes three = {0, 0, 1}, four = {0, 0, 0, 1}, five = {0, 0, 0, 0, 1};
    // SEI units of 2 to 22 bytes, so that their codes fall on every place
    // of the packets and pieces.
    auto seis = [&three](size_t count) {
        Bytes out;
        for (size_t k = 0; k < count; ++k) {
            out.insert(out.end(), three.begin(), three.end());
            out.push_back(0x06);
            for (size_t b = 0; b < 1 + k % 21; ++b) out.push_back(static_cast<uint8_t>(0x40 + b));
        }
        return out;
    };
    const Bytes idrFrame = join({{three, aud}, {three, sps}, {three, pps}, {three, idr}});
    Bytes manySeis = join({{four, aud}});
    const Bytes seiRun = seis(70);
    manySeis.insert(manySeis.end(), seiRun.begin(), seiRun.end());
    const Bytes idrAfterSeis = join({{three, idr}});
    manySeis.insert(manySeis.end(), idrAfterSeis.begin(), idrAfterSeis.end());
    Bytes sixtyFour = seis(63);
    sixtyFour.insert(sixtyFour.end(), idrAfterSeis.begin(), idrAfterSeis.end());
    std::vector<Bytes> made = {
        idrFrame,                                                      // every code short
        manySeis,                                                      // no slice in 64 codes
        sixtyFour,                                                     // the 64th is the slice
        join({{three, sps}, {five, pps}, {three, idr}, {three, idr}, {three, {}}}),  // two slices
    };
    // A short code after a filler of every length up to a packet's: some
    // fall across the end of the first packet, split after each byte.
    for (size_t filler = 0; filler < 190; ++filler) {
        Bytes sei(1 + filler, 0x55);
        sei[0] = 0x06;
        made.push_back(join({{four, aud}, {four, sei}, {three, sei}, {three, idr}}));
        // A four-byte code across the seam, split after each of its bytes,
        // stays four bytes; short codes right behind a unit of one byte
        // and right behind another code.
        made.push_back(join({{four, aud}, {three, sei}, {four, sei}, {three, {0x06}}, {three, {}},
                             {three, idr}}));
    }
    std::vector<RecordedFrame> frames;
    for (size_t i = 0; i < made.size(); ++i) {
        frames.push_back({MakeFrame(FRAME_I, static_cast<uint32_t>(i), 40 * static_cast<uint32_t>(i)),
                          made[i]});
    }
    for (uint32_t packSize : {5120u, 100u}) {
        testing::ExpectFramesWidenedAsReference(PackTs(frames, VC_H264, AC_NONE, packSize), true,
                                                "made frames, pack size " + std::to_string(packSize));
    }
}

TEST(TsParser, ResynchronisesAfterBrokenBytes) {
    const auto sent = VideoOnly(DeviceFrames());
    const Bytes stream = PackTs(sent, VC_H264, AC_NONE);
    size_t secondI = 1;
    while (sent[secondI].info.frameType != FRAME_I) ++secondI;
    ASSERT_GT(sent[0].data.size(), 3 * 184u) << "the first I frame spans several packets";
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Packets 0 and 1 are the PAT and the PMT, 2 to 4 the start of the I frame.
    Bytes midPacket(stream.begin() + 100, stream.end());
    Bytes lostSync = stream;
    lostSync[4 * kTsPacketSize] = 0x00;
    Bytes badPes = stream;
    badPes[2 * kTsPacketSize + 4 + 1 + badPes[2 * kTsPacketSize + 4] + 2] = 0x02;  // 00 00 02
    const Case cases[] = {
        {"starts inside the PAT", midPacket},
        {"lost sync byte inside the I frame", lostSync},
        {"broken PES start code", badPes},
    };
    // Each loses the first group: nothing is delivered before the next I frame.
    for (const Case& c : cases) {
        const auto got = ParseTs(c.bytes);
        ASSERT_EQ(got.size(), sent.size() - secondI) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].data, sent[secondI + i].data) << c.name << " frame " << i;
            EXPECT_EQ(got[i].info.frameNumber, sent[secondI + i].info.frameNumber) << c.name;
        }
    }
}

TEST(TsParser, OversizedFrameIsDroppedWholeAndTheStreamGoesOn) {
    auto sent = DeviceFrames();
    std::vector<RecordedFrame> video = VideoOnly(sent);
    ASSERT_GE(video.size(), 4u);
    // Trailing zero bytes after the slice data, as H.264 allows.
    video[1].data.resize(kTsFrameLimit + 1000, 0);
    video[2].data.resize(kTsFrameLimit - 1000, 0);
    video.resize(4);
    // Pieces of 1 MiB: the packets of a 2 MB frame and the next piece would
    // not fit the 3 MiB input buffer together if it kept them.
    const Bytes stream = PackTs(video, VC_H264, AC_NONE);
    LiveTs live;
    std::vector<uint32_t> answers;
    for (size_t at = 0; at < stream.size(); at += 1 << 20) {
        answers.push_back(live.Input(stream.data() + at, std::min<size_t>(stream.size() - at, 1 << 20)));
    }
    EXPECT_EQ(live.parser.Stop(), MUXORA_OK);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), MUXORA_E_OVERFLOW), 1)
        << "the call that finds the frame too large says so, once";
    EXPECT_EQ(std::count(answers.begin(), answers.end(), MUXORA_OK),
              static_cast<long>(answers.size()) - 1);
    const auto& got = live.recorder.frames;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].info.frameNumber, video[0].info.frameNumber);
    EXPECT_EQ(got[1].info.frameNumber, video[2].info.frameNumber);
    EXPECT_EQ(got[1].data, video[2].data);
    EXPECT_EQ(got[2].data, video[3].data);
}

// The times of the second half of `joined` less those of the first, per
// frame kind: one step for every frame when the halves were joined as
// they came, -1 when they differ.
int64_t ShiftOfSecondHalf(const std::vector<RecordedFrame>& joined, bool audio) {
    std::vector<int64_t> t;
    for (const RecordedFrame& f : joined) {
        if ((f.info.frameType == FRAME_AUDIO) == audio) t.push_back(f.info.timeStamp);
    }
    if (t.empty() || t.size() % 2 != 0) return -1;
    const size_t half = t.size() / 2;
    const int64_t shift = t[half] - t[0];
    for (size_t i = 0; i < half; ++i) {
        if (std::llabs(t[half + i] - t[i] - shift) > 1) return -1;
    }
    return shift;
}

// Sets the discontinuity indicator in the first packet of each PID in
// `record` (our packer gives each frame's first packet an adaptation field).
void FlagDiscontinuity(Bytes* record) {
    for (size_t at = 0; at + kTsPacketSize <= record->size(); at += kTsPacketSize) {
        uint8_t* p = record->data() + at;
        const uint32_t pid = GetU16BE(p + 1) & 0x1FFF;
        if ((pid == kTsVideoPid || pid == kTsAudioPid) && (p[1] & 0x40) && (p[3] & 0x20) && p[4] > 0) {
            p[5] |= 0x80;
        }
    }
}

// Streams joined end to end (cat a.ts a.ts), clocks that restart or jump,
// and the discontinuity indicator: a new time base continues the output
// clock one frame interval after the last picture, audio and video keep
// their offset, and no frame is lost at the join; a hole of a few seconds
// is the stream's own and stays.
TEST(TsParser, ANewTimeBaseContinuesTheClockAndLosesNoFrame) {
    const std::vector<RecordedFrame> part = DeviceFrames();
    const std::vector<RecordedFrame> single = ParseTs(PackTs(part, VC_H264, AC_G711A));
    const auto video = VideoOnly(single);
    ASSERT_GE(video.size(), 10u);
    int64_t first = video.front().info.timeStamp, latest = first;
    for (const RecordedFrame& f : video) latest = std::max<int64_t>(latest, f.info.timeStamp);
    const int64_t interval = static_cast<int64_t>(video.front().info.frameInterval);
    const int64_t continued = latest - first + interval;  // ms
    const int64_t partMs = static_cast<int64_t>(part.back().info.timeStamp) - part.front().info.timeStamp;

    // The second part's stamps, moved by `shift` ms; both in one packer run.
    auto packedWithShift = [&](int64_t shift, bool flag) {
        std::vector<RecordedFrame> frames = part;
        for (RecordedFrame f : part) {
            f.info.timeStamp = static_cast<uint32_t>(f.info.timeStamp + shift);
            frames.push_back(f);
        }
        std::vector<Bytes> records = PackTsFrames(frames, VC_H264, AC_G711A);
        bool videoFlagged = false, audioFlagged = false;
        for (size_t i = part.size(); flag && i < records.size(); ++i) {
            bool& done = frames[i].info.frameType == FRAME_AUDIO ? audioFlagged : videoFlagged;
            if (!done) FlagDiscontinuity(&records[i]);
            done = true;
        }
        Bytes stream;
        for (const Bytes& r : records) stream.insert(stream.end(), r.begin(), r.end());
        return stream;
    };
    const Bytes once = PackTs(part, VC_H264, AC_G711A);
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    Bytes everyCounterWrong = once;
    for (size_t at = 0; at < everyCounterWrong.size(); at += kTsPacketSize) {
        uint8_t& b = everyCounterWrong[at + 3];
        b = static_cast<uint8_t>((b & 0xF0) | ((b + 7 * (at / kTsPacketSize) + 3) & 0x0F));
    }
    struct Case {
        const char* name;
        Bytes stream;
        int64_t shift;  // of the second half, ms; 0: the stream is one part
    };
    const Case cases[] = {
        {"joined end to end", twice, continued},
        {"a clock that restarts", packedWithShift(0, false), continued},
        {"a clock 60 s ahead", packedWithShift(partMs + 60000, false), continued},
        {"a hole of 3 s", packedWithShift(partMs + 3000, false), partMs + 3000},
        {"3 s ahead, flagged discontinuous", packedWithShift(partMs + 3000, true), continued},
        {"every continuity counter wrong", everyCounterWrong, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t piece : {size_t{0}, size_t{188}, size_t{1000}}) {
            const auto got = ParseTs(c.stream, piece);
            if (c.shift == 0) {
                ASSERT_EQ(got.size(), single.size());
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].data, single[i].data) << "frame " << i;
                    EXPECT_EQ(got[i].info.timeStamp, single[i].info.timeStamp) << "frame " << i;
                }
                continue;
            }
            ASSERT_EQ(got.size(), 2 * single.size()) << "pieces of " << piece;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].data, single[i % single.size()].data) << "frame " << i;
            }
            EXPECT_EQ(ShiftOfSecondHalf(got, false), c.shift) << "pieces of " << piece;
            EXPECT_EQ(ShiftOfSecondHalf(got, true), c.shift) << "pieces of " << piece;
        }
    }
}

TEST(TsParser, AudioOnlyProgramsAreDeliveredWithTheirOwnTimes) {
    std::vector<RecordedFrame> sent;
    for (uint32_t n = 0; n < 30; ++n) {
        sent.push_back({MakeFrame(FRAME_AUDIO, 0xFFFFFFFF, 1000 + n * 40), Pattern(320, n)});
    }
    const auto got = ParseTs(PackTs(sent, VC_NONE, AC_G711U));
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].info.frameType, FRAME_AUDIO);
        EXPECT_EQ(got[i].info.timeStamp, kLeadMs + i * 40) << "frame " << i;
        EXPECT_EQ(got[i].data, sent[i].data);
    }
}

TEST(TsParser, AnswersOfTheStage) {
    TsParser parser;
    const uint8_t byte = 0x47;
    EXPECT_EQ(parser.InputData(INPUT_STREAM, &byte, 1), MUXORA_E_STOP);
    ASSERT_EQ(parser.Init(), MUXORA_OK);
    EXPECT_EQ(parser.SetMediaInfo(nullptr, SF_PS), MUXORA_E_PARA);
    EXPECT_EQ(parser.OpenSourceFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.OpenSourceFile("x.ts"), MUXORA_E_SUPPORT);
    uint32_t percent = 0;
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_SUPPORT);
    ASSERT_EQ(parser.Start(0), MUXORA_OK);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, nullptr, 1), MUXORA_E_PARA);
    const Bytes big(kTsInputBufferSize, 0x47);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, big.data(), 100), MUXORA_OK);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, big.data(), kTsInputBufferSize), MUXORA_E_OVERFLOW);
    EXPECT_EQ(parser.Stop(), MUXORA_OK);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, &byte, 1), MUXORA_E_STOP);
}

TEST(TsParser, PassesOnWriteFailuresOnly) {
    const Bytes stream = PackTs(VideoOnly(DeviceFrames()), VC_H264, AC_NONE);
    const uint32_t results[] = {MUXORA_E_FILE, MUXORA_E_SUPPORT, MUXORA_E_PRECONDITION};
    for (uint32_t packerResult : results) {
        testing::RecordingPacker recorder;
        recorder.frameResult = packerResult;
        recorder.Start(0);
        TsParser parser;
        ASSERT_EQ(parser.Init(), MUXORA_OK);
        parser.SetTargetPacker(&recorder);
        parser.Start(0);
        const uint32_t want = packerResult == MUXORA_E_FILE ? MUXORA_E_FILE : MUXORA_OK;
        EXPECT_EQ(parser.InputData(INPUT_STREAM, stream.data(), static_cast<uint32_t>(stream.size())),
                  want);
        EXPECT_FALSE(recorder.frames.empty());
    }
}

TEST(TsParser, GarbageAndDamageNeverCrash) {
    const Bytes stream = PackTs(DeviceFrames(), VC_H264, AC_G711A);
    ASSERT_FALSE(stream.empty());
    uint32_t x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = stream;
        const int edits = 1 + round % 20;
        for (int e = 0; e < edits; ++e) damaged[(next() >> 4) % damaged.size()] = static_cast<uint8_t>(next() >> 16);
        ParseTs(damaged, 1 + (next() >> 8) % 5000);
    }
    ParseTs(Pattern(200000, 7), 4096);
    Bytes syncs(188 * 64, 0x47);  // all sync bytes: packets of PID 0x4747
    ParseTs(syncs);
}

}  // namespace
}  // namespace muxora

namespace muxora {
namespace {

// A stream joined after its first I frame: the frames up to the next I
// frame are left out (they reference what went before) and counted by
// type; every frame is either handed on or counted.
TEST(TsParser, FramesBeforeTheFirstIFrameAreCountedAsLeftOut) {
    const std::vector<RecordedFrame> all = DeviceFrames();
    const std::vector<Bytes> packed = PackTsFrames(all, VC_H264, AC_G711A);
    size_t second = 1;
    while (second < all.size() && all[second].info.frameType != FRAME_I) ++second;
    ASSERT_LT(second, all.size());
    FramesBeforeKey expected;
    for (size_t i = 1; i < second; ++i) ++expected.byType[all[i].info.frameType];
    ASSERT_GT(expected.byType[FRAME_P], 0u);
    ASSERT_GT(expected.byType[FRAME_AUDIO], 0u);
    // The tables in front of the first I frame, then everything behind it.
    Bytes joined;
    for (size_t at = 0; at + kTsPacketSize <= packed[0].size(); at += kTsPacketSize) {
        const TsPacketHeader h = ReadTsPacketHeader(packed[0].data() + at);
        if (h.pid == kTsPatPid || h.pid == kTsPmtPid) {
            joined.insert(joined.end(), packed[0].begin() + static_cast<long>(at),
                          packed[0].begin() + static_cast<long>(at + kTsPacketSize));
        }
    }
    for (size_t i = 1; i < packed.size(); ++i) joined.insert(joined.end(), packed[i].begin(), packed[i].end());
    LiveTs live;
    live.Feed(joined.data(), joined.size());
    live.parser.Stop();
    const FramesBeforeKey dropped = live.parser.DroppedBeforeKey();
    const std::vector<RecordedFrame>& got = live.recorder.frames;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(VideoOnly(got).front().info.frameType, FRAME_I);
    EXPECT_EQ(dropped.byType[FRAME_P], expected.byType[FRAME_P]);
    EXPECT_EQ(dropped.byType[FRAME_B], expected.byType[FRAME_B]);
    EXPECT_EQ(got.size() + dropped.total(), all.size() - 1);
    // The audio begun before the I frame and finished after it goes on.
    EXPECT_LE(dropped.byType[FRAME_AUDIO], expected.byType[FRAME_AUDIO]);
    // The whole stream leaves nothing out.
    LiveTs whole;
    for (const Bytes& frame : packed) whole.Feed(frame.data(), frame.size());
    whole.parser.Stop();
    EXPECT_EQ(whole.parser.DroppedBeforeKey().total(), 0u);
}

}  // namespace
}  // namespace muxora
