// Streams through the legacy device stream and back, frame for frame: our
// packer straight into our parser, program and transport streams through
// whole transforms in pieces of many sizes and in file mode, and an MP4
// made from a legacy stream read by ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <cstring>
#include <sstream>

#include "core/media_header.h"
#include "core/platform/platform.h"
#include "formats/legacy/legacy_parser.h"
#include "formats/legacy/legacy_test_util.h"
#include "formats/ps/ps_parser.h"
#include "formats/ts/ts_test_util.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// The format keeps time in 1/64 s: a time in whole milliseconds comes back
// at most that much, truncated, off.
constexpr int64_t kTimeStep = 16;

struct Split {
    std::vector<RecordedFrame> video, audio;
};
Split ByKind(const std::vector<RecordedFrame>& frames) {
    Split s;
    for (const auto& f : frames) (f.info.frameType == FRAME_AUDIO ? s.audio : s.video).push_back(f);
    return s;
}

// Video frame for frame (bytes, type, number, time), audio in its own order.
// Times from the first video frame on when `relative` (a transport stream
// packer's clock starts at 0).
void ExpectSameFrames(const std::vector<RecordedFrame>& want, const std::vector<RecordedFrame>& got,
                      const std::string& what, bool relative = false) {
    const Split w = ByKind(want), g = ByKind(got);
    ASSERT_FALSE(w.video.empty()) << what;
    ASSERT_EQ(g.video.size(), w.video.size()) << what;
    ASSERT_EQ(g.audio.size(), w.audio.size()) << what;
    const int64_t t0w = relative ? w.video[0].info.timeStamp : 0;
    const int64_t t0g = relative ? g.video[0].info.timeStamp : 0;
    auto off = [&](const FrameInfo& p, const FrameInfo& q) {
        return std::llabs((int64_t{q.timeStamp} - t0g) - (int64_t{p.timeStamp} - t0w));
    };
    for (size_t i = 0; i < w.video.size(); ++i) {
        const FrameInfo& p = w.video[i].info;
        const FrameInfo& q = g.video[i].info;
        std::string at = what + " video " + std::to_string(i);
        EXPECT_EQ(g.video[i].data, w.video[i].data) << at;
        EXPECT_EQ(q.frameType, p.frameType) << at;
        EXPECT_EQ(q.frameNumber, p.frameNumber) << at;
        EXPECT_LE(off(p, q), kTimeStep) << at << ": " << q.timeStamp << " for " << p.timeStamp;
        EXPECT_EQ(q.width, p.width) << at;
        EXPECT_EQ(q.height, p.height) << at;
    }
    for (size_t i = 0; i < w.audio.size(); ++i) {
        std::string at = what + " audio " + std::to_string(i);
        EXPECT_EQ(g.audio[i].data, w.audio[i].data) << at;
        EXPECT_LE(off(w.audio[i].info, g.audio[i].info), kTimeStep) << at;
    }
}

std::vector<RecordedFrame> AsRecorded(const std::vector<InputFrameRecord>& frames) {
    std::vector<RecordedFrame> out;
    for (const InputFrameRecord& f : frames) out.push_back({f.info, f.bytes});
    return out;
}

// One transform through the exports, fed in pieces (0: the whole input
// from `sourcePath` in file mode); the output without its header record,
// which comes back in `header`.
Bytes Convert(const void* sourceHeader, uint32_t target, const Bytes& input, size_t piece,
              Bytes* header = nullptr, const char* sourcePath = nullptr) {
    TransformParams params{sourceHeader, MUXORA_HEADER_SIZE, target, 5120};
    MUXORA_HANDLE handle = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&handle, &params), MUXORA_OK);
    Capture capture;
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(handle, &Capture::Callback, capture.user()),
              MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(handle, sourcePath, nullptr), MUXORA_OK);
    if (sourcePath != nullptr) {
        uint32_t percent = 0;
        for (int i = 0; i < 2000 && percent < 100; ++i) {
            EXPECT_EQ(ZTL_MUXORA_GetTransPercent(handle, &percent), MUXORA_OK);
            if (percent < 100) ThreadSleepMs(2);
        }
        EXPECT_EQ(percent, 100u);
    }
    for (size_t at = 0; sourcePath == nullptr && at < input.size(); at += piece) {
        const size_t n = std::min(piece, input.size() - at);
        EXPECT_EQ(ZTL_MUXORA_InputData(handle, INPUT_STREAM, input.data() + at,
                                       static_cast<uint32_t>(n)), MUXORA_OK);
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(handle), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(handle), MUXORA_OK);
    if (header != nullptr && !capture.records.empty() &&
        capture.records.front().type == OUTPUT_HEADER) {
        *header = capture.records.front().bytes;
    }
    return capture.Stream();
}

std::vector<RecordedFrame> ParseLegacy(const MediaInfoHeader& header, const Bytes& stream,
                                       size_t piece) {
    RecordingPacker recorder;
    LegacyParser parser;
    EXPECT_EQ(parser.Init(), MUXORA_OK);
    const LegacyHeader legacy = LegacyFromMediaInfo(header);
    EXPECT_EQ(parser.SetMediaInfo(&legacy, SF_PS), MUXORA_OK);
    parser.SetTargetPacker(&recorder);
    recorder.Start(0);
    parser.Start(0);
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        EXPECT_EQ(parser.InputData(INPUT_STREAM, stream.data() + at, static_cast<uint32_t>(n)),
                  MUXORA_OK);
    }
    parser.Stop();
    return recorder.frames;
}

TEST(LegacyRoundTrip, PackerToParserInPiecesOfEverySize) {
    for (const char* fixture : {"h264_b", "h264_nob"}) {
        const MediaInfoHeader h = LegacyTestHeader(VC_H264);
        const std::vector<InputFrameRecord> in = H264Frames(fixture, true);
        const Bytes stream = PackLegacy(h, in);
        const std::vector<RecordedFrame> want = AsRecorded(in);
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{47}, size_t{48},
                             size_t{49}, size_t{67}, size_t{68}, size_t{69}, size_t{1000},
                             size_t{4093}, size_t{65536}, stream.size()}) {
            const std::string what = std::string(fixture) + ", pieces of " + std::to_string(piece);
            const std::vector<RecordedFrame> got = ParseLegacy(h, stream, piece);
            ExpectSameFrames(want, got, what);
            for (const RecordedFrame& f : got) {
                if (f.info.frameType == FRAME_AUDIO) continue;
                EXPECT_EQ(f.info.videoCodec, VC_H264) << what;
                EXPECT_EQ(f.info.month, 3u) << what;
                EXPECT_EQ(f.info.day, 15u) << what;
            }
        }
    }
}

// A program stream to the legacy device stream and back, in pieces and
// with the legacy stream read from its file.
TEST(LegacyRoundTrip, ProgramStreamToLegacyAndBack) {
    const MediaInfoHeader psHeader = PsTestHeader(VC_H264, AC_G711A);
    const Bytes ps = PackProgramStream(psHeader, H264Frames("h264_b", true));
    const std::vector<RecordedFrame> fromPs = ParseProgramStream(ps, psHeader);
    for (size_t piece : {size_t{1}, size_t{1000}, size_t{5120}, size_t{1} << 20}) {
        const std::string what = "pieces of " + std::to_string(piece);
        Bytes header;
        const Bytes legacy = Convert(&psHeader, SF_LEGACY, ps, piece, &header);
        ASSERT_EQ(header.size(), MUXORA_HEADER_SIZE) << what;
        EXPECT_EQ(header[8], SF_LEGACY) << what;
        const Bytes back = Convert(header.data(), SF_PS, legacy, piece);
        ExpectSameFrames(fromPs, ParseProgramStream(back, psHeader), what + ", PS to legacy to PS");

        ScratchPath file("round.legacy");
        WriteBytes(file.str(), WithHeader(header.data(), legacy));
        const Bytes fromFile = Convert(header.data(), SF_PS, {}, 0, nullptr, file.c_str());
        ExpectSameFrames(fromPs, ParseProgramStream(fromFile, psHeader), what + ", file mode");
    }
}

// Transport streams to the legacy device stream and back: ours with G.711,
// and ffmpeg's. MPEG audio as ffmpeg's transport stream carries it (fifteen
// frames, 2880 bytes, to a PES packet) goes on a frame at a time, each of
// which an audio block holds. (B frames come through the
// program stream case: the transport stream stages move B frame times by a
// frame interval of their own.)
TEST(LegacyRoundTrip, TransportStreamToLegacyAndBack) {
    const MediaInfoHeader legacyHeader = LegacyTestHeader(VC_H264);
    struct Case {
        const char* what;
        Bytes ts;
        uint32_t audioCodec;
        bool audioCarried;
        bool back;  // no B frames
    } cases[] = {
        {"our TS", PackTs(AsRecorded(H264Frames("h264_nob", true)), VC_H264, AC_G711A), AC_G711A, true, true},
        {"ffmpeg's TS with a B frame", ReadFileBytes(TsFixture("h264_bframes.ts")), AC_NONE, true, false},
        {"ffmpeg's TS with MPEG audio", ReadFileBytes(TsFixture("h264_mp2.ts")), AC_MPEG, true, true},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.ts.empty()) << c.what;
        const Bytes tsHeader = MakeMediaInfo(SF_TS, VC_H264, c.audioCodec);
        std::vector<RecordedFrame> fromTs = ParseTs(c.ts);
        if (!c.audioCarried) {
            Split s = ByKind(fromTs);
            ASSERT_FALSE(s.audio.empty()) << c.what;
            fromTs = s.video;
        }
        for (size_t piece : {size_t{188}, size_t{4096}, size_t{1} << 20}) {
            const std::string what = std::string(c.what) + ", pieces of " + std::to_string(piece);
            Bytes header;
            const Bytes legacy = Convert(tsHeader.data(), SF_LEGACY, c.ts, piece, &header);
            ASSERT_EQ(header.size(), MUXORA_HEADER_SIZE) << what;
            ExpectSameFrames(fromTs, ParseLegacy(legacyHeader, legacy, piece), what + ", TS to legacy");
            if (!c.back) continue;
            const Bytes back = Convert(header.data(), SF_TS, legacy, piece);
            ExpectSameFrames(fromTs, ParseTs(back), what + ", TS to legacy to TS", true);
        }
    }
}

// Device headers as the source header, as a device's own software gives
// them, to a program stream: "4QZQ" with the device's own coding (its
// frames keep their block header on the way) or H.264, "4MSQ" with MPEG-4
// and G.711.
TEST(LegacyRoundTrip, DeviceHeadersAsSource) {
    auto deviceFrames = [](uint32_t audioCodec) {
        std::vector<InputFrameRecord> frames;
        for (uint32_t n = 0; n < 12; ++n) {
            FrameInfo f = VideoFrameInfo(n % 6 == 0 ? FRAME_I : FRAME_P, n, 40 * n);
            frames.push_back({f, Pattern(200 + 37 * n, n)});
            frames.push_back({AudioFrameInfo(40 * n), Pattern(audioCodec == AC_G711U ? 320 : 160, 50 + n)});
        }
        return frames;
    };
    struct Case {
        const char* what;
        LegacyHeader source;
        uint32_t videoCodec, audioCodec;
        std::vector<InputFrameRecord> frames;
        bool keepsBlockHeader;
    } cases[] = {
        {"4QZQ, device coding, to PS", DeviceHeader("4QZQ", AC_G711A), VC_DEVICE, AC_G711A,
         deviceFrames(AC_G711A), true},
        {"4QZQ, H.264, to PS", DeviceHeader("4QZQ", AC_G711A), VC_H264, AC_G711A,
         H264Frames("h264_b", true), false},
        {"4MSQ, MPEG-4 and G.711 u-law, to PS", DeviceHeader("4MSQ", AC_G711U), VC_MPEG4, AC_G711U,
         deviceFrames(AC_G711U), false},
    };
    for (const Case& c : cases) {
        const Bytes legacy = PackLegacy(LegacyTestHeader(c.videoCodec, c.audioCodec), c.frames);
        std::vector<RecordedFrame> want = AsRecorded(c.frames);
        if (c.keepsBlockHeader) {
            // The frames a reader gets: each video block with its header.
            size_t v = 0;
            for (const GroupView& g : WalkGroups(legacy)) {
                if (g.header.kind != legacy::kGroupKindVideo) continue;
                while (want[v].info.frameType == FRAME_AUDIO) ++v;
                Bytes block(legacy::kBlockHeaderSize);
                legacy::WriteBlockHeader(block.data(), g.blocks.at(0).header);
                block.insert(block.end(), g.blocks[0].data.begin(), g.blocks[0].data.end());
                want[v++].data = block;
            }
        }
        Bytes header;
        const Bytes out = Convert(&c.source, SF_PS, legacy, 4096, &header);
        ASSERT_EQ(header.size(), MUXORA_HEADER_SIZE) << c.what;
        const MediaInfoHeader back = PsTestHeader(c.videoCodec, c.audioCodec);
        ExpectSameFrames(want, ParseProgramStream(out, back), c.what);
        if (!c.keepsBlockHeader) continue;
        // Into a legacy stream again, the blocks go in as they are.
        const Bytes again = Convert(&back, SF_LEGACY, out, 4096);
        std::vector<GroupView> before = WalkGroups(legacy), after = WalkGroups(again);
        ASSERT_EQ(after.size(), before.size()) << c.what;
        for (size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(after[i].blocks.size(), 1u) << c.what << " " << i;
            EXPECT_EQ(after[i].blocks[0].header.type, before[i].blocks[0].header.type) << c.what << " " << i;
            EXPECT_EQ(after[i].blocks[0].data, before[i].blocks[0].data) << c.what << " " << i;
        }
    }
}

// An MP4 made in file mode from a legacy stream with G.711: ffprobe finds
// every picture in its type and the audio; without B frames every picture
// also at its presentation time.
TEST(LegacyPeer, LegacyToMp4ReadByFfprobe) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    for (const char* fixture : {"h264_nob", "h264_b"}) {
        const MediaInfoHeader h = LegacyTestHeader(VC_H264, AC_G711A);
        const std::vector<InputFrameRecord> in = H264Frames(fixture, true);
        ScratchPath source("peer.legacy"), target("peer.mp4");
        WriteBytes(source.str(), WithHeader(&h, PackLegacy(h, in)));

        TransformParams params{&h, MUXORA_HEADER_SIZE, SF_MP4, 0};
        MUXORA_HANDLE handle = nullptr;
        ASSERT_EQ(ZTL_MUXORA_Create(&handle, &params), MUXORA_OK);
        ASSERT_EQ(ZTL_MUXORA_Start(handle, source.c_str(), target.c_str()), MUXORA_OK);
        uint32_t percent = 0;
        for (int i = 0; i < 2000 && percent < 100; ++i) {
            ASSERT_EQ(ZTL_MUXORA_GetTransPercent(handle, &percent), MUXORA_OK);
            if (percent < 100) ThreadSleepMs(2);
        }
        EXPECT_EQ(percent, 100u) << fixture;
        ASSERT_EQ(ZTL_MUXORA_Stop(handle), MUXORA_OK);
        ASSERT_EQ(ZTL_MUXORA_Release(handle), MUXORA_OK);

        std::string frames;
        ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v -show_frames -show_entries "
                             "frame=pict_type,pts_time -of csv=p=0 " + target.str(), &frames), 0);
        // The pictures in presentation order, as the fixture lists them.
        std::vector<char> wantTypes(30);
        for (const InputFrameRecord& f : in) {
            if (f.info.frameType == FRAME_AUDIO) continue;
            wantTypes.at(f.info.timeStamp / 40) = "?IPB"[f.info.frameType];
        }
        std::map<char, int> want, got;
        for (char t : wantTypes) ++want[t];
        std::istringstream lines(frames);
        size_t n = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            size_t comma = line.find(',');
            ASSERT_NE(comma, std::string::npos) << line;
            ++got[line[comma + 1]];
            if (std::string(fixture) == "h264_nob") {
                double ms = std::atof(line.substr(0, comma).c_str()) * 1000;
                EXPECT_LE(std::abs(ms - 40.0 * static_cast<double>(n)), kTimeStep) << line;
                EXPECT_EQ(line[comma + 1], wantTypes.at(n)) << line;
            }
            ++n;
        }
        EXPECT_EQ(n, 30u) << fixture << "\n" << frames;
        EXPECT_EQ(got, want) << fixture;
        std::string audio;
        RunCommand("ffprobe -v error -select_streams a -count_packets -show_entries "
                   "stream=codec_name,nb_read_packets -of csv=p=0 " + target.str(), &audio);
        EXPECT_EQ(audio.substr(0, audio.find_last_not_of('\n') + 1), "pcm_alaw,30") << fixture;
    }
}

}  // namespace
}  // namespace muxora::testing
