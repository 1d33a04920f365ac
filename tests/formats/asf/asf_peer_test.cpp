// Our ASF files read by Debian's ffprobe and ffmpeg, and ASF files written
// by ffmpeg read by AsfParser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/byte_io.h"
#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_test_support.h"
#include "formats/mp4/mp4_test_support.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// Packs the case's frames into a file in decode order, audio interleaved by
// time; the video starts at 2 s.
void WriteCase(const PeerCase& c, const std::string& path, uint32_t* videoFrames, double* seconds,
               double* audioSeconds) {
    // Results go back through pointers because ASSERT_* needs a function that returns void. A
    // failed ASSERT leaves this function but not the calling test, and the three results then stay
    // unset.
    const PeerFrames made = MakePeerFrames(c, 2000);
    const std::vector<TimedFrame>& all = made.frames;
    // Audio before the video frame that follows it in time; video stays in
    // decode order.
    std::vector<TimedFrame> ordered;
    size_t a = 0;
    for (const TimedFrame& f : all) {
        if (f.type == FRAME_AUDIO) continue;
        // The index `a` moves forward only, so each audio frame goes in once. With video in decode
        // order at 2000, 2120 and 2040 ms, audio up to 2120 goes before the second frame and none
        // before the third. Audio with the same stamp as a video frame goes in front of it.
        while (a < all.size()) {
            if (all[a].type != FRAME_AUDIO) {
                ++a;
            } else if (all[a].stamp <= f.stamp) {
                ordered.push_back(all[a++]);
            } else {
                break;
            }
        }
        ordered.push_back(f);
    }
    // Audio later than the highest video stamp is still waiting here; without this loop the file
    // would lose the end of its sound.
    for (; a < all.size(); ++a) {
        if (all[a].type == FRAME_AUDIO) ordered.push_back(all[a]);
    }
    AsfPacker packer;
    Bytes header = AsfHeader(c.videoCodec, c.audioCodec);
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    packer.Start(STAGE_RUNNING);
    for (const TimedFrame& f : ordered) {
        FrameInfo info = f.type == FRAME_AUDIO ? AsfAudioInfo(f.stamp) : AsfVideoInfo(f.type, f.stamp);
        ASSERT_EQ(packer.InputFrame(f.data.data(), static_cast<uint32_t>(f.data.size()), &info), MUXORA_OK);
    }
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
    *videoFrames = made.videoFrames;
    *seconds = made.seconds;
    *audioSeconds = made.audioSeconds;
}

class AsfPeers : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so a machine without the tools
        // reports a skip and not a failure.
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    }
};

std::vector<std::string> Fields(const std::string& line) {
    // An empty field in the middle is kept, one behind the last comma is not: "a,,b" gives three
    // fields, "a," gives one and an empty line none.
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

TEST_F(AsfPeers, FfprobeReadsAndFfmpegDecodesEveryFileWeWrite) {
    const PeerCase cases[] = {
        {"H.264 with B frames, G.711 A-law", "h264_b", VC_H264, AC_G711A, "h264", "pcm_alaw"},
        {"H.264, G.711 mu-law", "x264_4slice", VC_H264, AC_G711U, "h264", "pcm_mulaw"},
        {"MPEG-4 Part 2, G.711 A-law", "", VC_MPEG4, AC_G711A, "mpeg4", "pcm_alaw"},
        {"MPEG-4 Part 2, G.711 mu-law", "", VC_MPEG4, AC_G711U, "mpeg4", "pcm_mulaw"},
        {"H.264 without audio", "h264_nob", VC_H264, AC_NONE, "h264", ""},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = TempPath("asf_peer.asf");
        uint32_t frames = 0;
        double seconds = 0, audioSeconds = 0;
        WriteCase(c, path, &frames, &seconds, &audioSeconds);
        std::string probe;
        // ffprobe prints the fields in its own order, not in the order asked for: codec name,
        // type, for audio also rate and channels, and the frame count last. So f[0], f[1] and
        // f.back() mean the same for both kinds of stream. Messages from stderr join the text and
        // show up below as lines that are no stream.
        ASSERT_EQ(RunCommand("ffprobe -v error -count_frames -show_entries "
                             "stream=codec_type,codec_name,nb_read_frames,sample_rate,channels "
                             "-of csv=p=0 '" + path + "' 2>&1", &probe), 0) << probe;
        bool sawVideo = false, sawAudio = false;
        for (const std::string& line : Lines(probe)) {
            std::vector<std::string> f = Fields(line);
            ASSERT_GE(f.size(), 3u) << line;
            if (f[1] == "video") {
                sawVideo = true;
                EXPECT_EQ(f[0], c.videoName);
                EXPECT_EQ(f.back(), std::to_string(frames)) << line;
            } else if (f[1] == "audio") {
                sawAudio = true;
                EXPECT_EQ(f[0], c.audioName);
                ASSERT_EQ(f.size(), 5u) << line;
                EXPECT_EQ(f[2], "8000");
                EXPECT_EQ(f[3], "1");
            } else {
                ADD_FAILURE() << "unexpected stream: " << line;
            }
        }
        EXPECT_TRUE(sawVideo) << probe;
        EXPECT_EQ(sawAudio, c.audioName[0] != '\0') << probe;
        // The file lasts as long as its source, within a frame.
        std::string duration;
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &duration);
        EXPECT_NEAR(std::stod(duration), std::max(seconds, audioSeconds), 0.04) << duration;
        // Its audio: every byte, as long as it was.
        if (c.audioCodec != AC_NONE) {
            std::string sizes;
            RunCommand("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 '" +
                           path + "'", &sizes);
            double bytes = 0;
            for (const std::string& s : Lines(sizes)) bytes += std::stod(s);
            // G.711 mono at 8000 Hz has one byte a sample, so bytes / 8000 are seconds: 24000
            // bytes last 3 s. A single lost packet would break the equality.
            EXPECT_DOUBLE_EQ(bytes / 8000, audioSeconds);
        }
        // ffmpeg decodes it without a remark, B frames too.
        std::string errors;
        // Both answers are needed: ffmpeg can report a damaged frame and still exit with 0, so its
        // text must be empty too.
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &errors), 0);
        EXPECT_EQ(errors, "");
        unlink(path.c_str());
    }
}

struct ProbedPacket {
    double time;
    uint32_t size;
    bool key;
};

// The packets of one stream as ffprobe lists them, with their decode
// times or (`time` "pts_time") presentation times.
std::vector<ProbedPacket> ProbePackets(const std::string& path, const char* stream,
                                       const char* time = "dts_time") {
    std::string out;
    // The command's exit code is not looked at here. A failed probe gives an empty or short list,
    // which callers have to notice by its size.
    RunCommand(std::string("ffprobe -v error -select_streams ") + stream + " -show_entries packet=" + time +
                   ",size,flags -of csv=p=0 '" + path + "'",
               &out);
    std::vector<ProbedPacket> packets;
    for (const std::string& line : Lines(out)) {
        std::vector<std::string> f = Fields(line);
        if (f.size() < 3) continue;
        packets.push_back({std::stod(f[0]), static_cast<uint32_t>(std::stoul(f[1])), f[2][0] == 'K'});
    }
    return packets;
}

TEST_F(AsfPeers, AsfParserReadsFfmpegFiles) {
    // `make` is a shell command in which IN and OUT stand for the paths. `bFrames` picks the
    // source of the expected times: the presentation times of IN or the packet times of OUT.
    struct Case {
        const char* what;
        const char* make;  // writes IN then OUT
        uint32_t videoCodec;
        bool audio;
        bool bFrames;
    };
    const Case cases[] = {
        {"H.264 with B frames copied from a transport stream",
         "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 "
         "-preset ultrafast -bf 2 -g 25 -f mpegts IN && ffmpeg -v error -y -i IN -c copy OUT",
         VC_H264, false, true},
        {"MPEG-4 Part 2 with G.711 mu-law",
         "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi "
         "-i sine=frequency=440:sample_rate=8000 -t 3 -c:v mpeg4 -c:a pcm_mulaw OUT",
         VC_MPEG4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string in = TempPath("asf_src.ts");
        std::string out = TempPath("asf_theirs.asf");
        std::string make = c.make;
        for (auto [word, path] : {std::pair<std::string, std::string>{"IN", in}, {"OUT", out}}) {
            // Searches from the start again after each replacement. The path must not contain the
            // word itself, or the search would find it again without end.
            for (size_t at; (at = make.find(word)) != std::string::npos;) {
                make.replace(at, word.size(), "'" + path + "'");
            }
        }
        ASSERT_EQ(RunCommand(make + " 2>&1"), 0) << make;
        std::vector<ProbedPacket> video = ProbePackets(out, "v");
        // ffmpeg's ASF payloads carry decode times; the frames show at the
        // presentation times of the stream they were copied from.
        std::vector<ProbedPacket> shown = c.bFrames ? ProbePackets(in, "v", "pts_time") : video;
        // From here on frames are compared by position, so both lists must have the same length
        // and the same decode order.
        ASSERT_EQ(shown.size(), video.size());
        std::vector<ProbedPacket> audio = ProbePackets(out, "a");
        // 3 s at 25 pictures a second are 75 packets; the lower limit keeps the loops below from
        // passing on an empty list.
        ASSERT_GE(video.size(), 70u);

        RecordingPacker sink;
        uint32_t last = 0;
        ASSERT_EQ(ParseAsfFile(out, &sink, &last), MUXORA_OK);
        EXPECT_EQ(last, MUXORA_OK);
        // Pointers into sink.frames: that vector must not change while they are in use.
        std::vector<const RecordedFrame*> frames, sounds;
        for (const RecordedFrame& f : sink.frames) (f.info.frameType == FRAME_AUDIO ? sounds : frames).push_back(&f);
        ASSERT_EQ(frames.size(), video.size());
        bool configured = true;
        for (size_t i = 0; i < video.size(); ++i) {
            const RecordedFrame& f = *frames[i];
            EXPECT_EQ(f.info.frameType == FRAME_I, video[i].key) << i;
            EXPECT_EQ(f.info.frameNumber, i + 1);
            // Both sides count from the first frame in decode order. Presentation times of 1.40,
            // 1.52 and 1.44 s must come out as 0, 120 and 40 ms, so stamps may step back from one
            // frame to the next.
            EXPECT_NEAR(f.info.timeStamp, (shown[i].time - shown[0].time) * 1000, 1.0) << i;
            // Key frames may carry the configuration from the header.
            if (f.info.frameType != FRAME_I) {
                EXPECT_EQ(f.data.size(), video[i].size) << i;
            }
            if (f.info.frameType == FRAME_I) {
                // An H.264 key frame must hold slices but not begin with a plain one: data[4] is
                // the byte behind a four-byte start code, and its low five bits are the NAL unit
                // type, 1 for a non-IDR slice. An MPEG-4 key frame must be larger than its stored
                // packet, as the configuration is added to it. One failing key frame leaves
                // `configured` false for good.
                configured = configured && (c.videoCodec == VC_H264
                                                ? !Slices(f.data).empty() && (f.data[4] & 0x1F) != 1
                                                : f.data.size() > video[i].size);
            }
        }
        EXPECT_TRUE(configured);
        if (c.videoCodec == VC_H264) {
            // Our reading of B frames from the slices.
            size_t b = 0;
            // Each comparison adds 0 or 1. The source was encoded with `-bf 2`, so B frames have
            // to turn up.
            for (const RecordedFrame* f : frames) b += f->info.frameType == FRAME_B;
            EXPECT_GT(b, 0u);
        }
        uint64_t audioBytes = 0, theirAudioBytes = 0;
        for (const RecordedFrame* f : sounds) audioBytes += f->data.size();
        for (const ProbedPacket& p : audio) theirAudioBytes += p.size;
        // Totals are compared, so the parser may divide the audio into other pieces than ffprobe
        // does.
        EXPECT_EQ(audioBytes, theirAudioBytes);
        EXPECT_EQ(sounds.empty(), !c.audio);
        unlink(in.c_str());
        unlink(out.c_str());
    }
}

// The decoded pictures of a file's video, one MD5 a line, in the order
// ffmpeg shows them.
std::string PictureDigests(const std::string& path) {
    std::string out;
    RunCommand("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - 2>&1", &out);
    std::string digests;
    for (const std::string& line : Lines(out)) {
        // A framemd5 line has the digest behind its last comma. Leaving out the times before it
        // lets files with different time bases compare equal. For a message without a comma rfind
        // gives npos, npos + 1 wraps to 0, and the whole line stays in and spoils the comparison.
        if (line[0] != '#') digests += line.substr(line.rfind(',') + 1) + "\n";
    }
    return digests;
}

// Presentation times (ms) of a file's video packets as ffprobe lists them,
// counted from the first.
std::vector<long> ShownTimes(const std::string& path) {
    std::vector<long> times;
    for (const ProbedPacket& p : ProbePackets(path, "v", "pts_time")) times.push_back(std::lround(p.time * 1000));
    // Runs from the back because times[0] is what gets subtracted: taken first, it would turn 0
    // and leave the others unchanged. {1400, 1520, 1440} becomes {0, 120, 40}, and an empty list
    // skips the loop.
    for (size_t i = times.size(); i-- > 0;) times[i] -= times[0];
    return times;
}

// B-frame streams made by ffmpeg, converted to ASF by the tool: packets
// leave in decode order (send times never go back, payload times rise),
// ffmpeg decodes every picture as the source's, GStreamer reads them all,
// and the presentation times come back out of the ASF as they went in.
TEST_F(AsfPeers, BFrameStreamsReadByEveryPeer) {
    const char* cases[] = {
        "-c:v libx264 -preset ultrafast -bf 3 -g 50 -pix_fmt yuv420p",
        "-c:v mpeg4 -bf 2 -g 25",
    };
    for (const char* codec : cases) {
        SCOPED_TRACE(codec);
        ScratchPath ts("b_source.ts"), asf("b_frames.asf"), back("b_back.ts");
        ASSERT_EQ(RunCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25,"
                                         "noise=alls=40:allf=t -t 4 ") + codec + " '" + ts.str() + "' 2>&1"),
                  0);
        Tool("convert --quiet '" + ts.str() + "' '" + asf.str() + "'");
        AsfFile f = ReadAsfFile(asf.str());
        ASSERT_TRUE(f.ok);
        uint32_t send = 0, payloadMs = 0;
        for (const Bytes& packet : f.packets) {
            // Byte 7 fits the packet header our packer writes; if its flags or field widths
            // change, this offset moves too. Equal send times are allowed, a step back is not.
            const uint32_t t = GetU32LE(packet.data() + 7);  // behind the flags and padding length
            EXPECT_GE(t, send);
            send = t;
        }
        for (const AsfPayloadSeen& p : f.payloads) {
            // Later pieces of an object belong to a time already checked, so the piece at offset 0
            // stands for the whole object. That lets the check be strict: two objects may not
            // share a payload time.
            if (p.payload.offset != 0) continue;
            EXPECT_GT(p.payload.presentationMs, payloadMs) << p.packet;
            payloadMs = p.payload.presentationMs;
        }
        std::string errors;
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + asf.str() + "' -f null - 2>&1", &errors), 0);
        EXPECT_EQ(errors, "");
        const std::string digests = PictureDigests(ts.str());
        // Makes sure there are digests at all; without this, two failed runs with empty output
        // would compare equal.
        EXPECT_EQ(Lines(digests).size(), 100u);
        EXPECT_EQ(PictureDigests(asf.str()), digests);
        if (HaveTool("gst-launch-1.0")) {
            std::string out;
            // With silent=false and -v, fakesink reports a `chain` line for each buffer it gets,
            // so grep counts the decoded pictures.
            RunCommand("gst-launch-1.0 filesrc location='" + asf.str() +
                           "' ! decodebin ! fakesink sync=false silent=false -v 2>&1 | grep -c 'chain'",
                       &out);
            EXPECT_EQ(out, "100\n");
        }
        Tool("convert --quiet --plain '" + asf.str() + "' '" + back.str() + "'");
        EXPECT_EQ(ShownTimes(back.str()), ShownTimes(ts.str()));
    }
}

}  // namespace
}  // namespace muxora::testing

namespace muxora::testing {
namespace {

// AAC goes in as raw frames, one media object each, with the
// AudioSpecificConfig behind WAVEFORMATEX (format tag 0x00FF); MPEG audio
// as MPEG1WAVEFORMAT with the first frame's rate and layer (the header
// says 8000 Hz); MPEG-2 video with the FourCC "mpg2". ffprobe, ffmpeg and
// GStreamer read them.
TEST_F(AsfPeers, AacMpegAudioAndMpeg2VideoAreCarried) {
    // `rate` is what ffprobe should report, and `frameSeconds` is the length of one audio frame:
    // 1024 samples at 8000 Hz are 0.128 s, 576 at 22050 Hz about 0.026 s. The case without audio
    // uses neither.
    struct Case {
        const char* what;
        uint32_t videoCodec, audioCodec;
        const char* videoName;
        const char* audioName;
        uint32_t rate;
        double frameSeconds;
    } cases[] = {
        {"H.264 and AAC", VC_H264, AC_AAC, "h264", "aac", 8000, 1024.0 / 8000},
        {"H.264 and MPEG-2 layer III", VC_H264, AC_MPEG, "h264", "mp3", 22050, 576.0 / 22050},
        {"MPEG-2 video", VC_MPEG2, AC_NONE, "mpeg2video", "", 8000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // MPEG-2 without B frames: their send times are another matter.
        std::vector<TestFrame> video = c.videoCodec == VC_H264 ? H264Fixture("x264_4slice") : MakeMpeg2Frames(25, 0);
        ASSERT_FALSE(video.empty());
        const double seconds = 0.04 * static_cast<double>(video.size());
        std::vector<Bytes> audio;
        if (c.audioCodec == AC_AAC) audio = MakeAacFrames(seconds, 1);
        if (c.audioCodec == AC_MPEG) audio = MakeMp3Frames(seconds, c.rate, 32);
        const double audioStep = c.frameSeconds;
        std::string path = TempPath("asf_carried.asf");
        {
            // The inner block destroys the packer before a tool opens the file. Init is not called
            // here, so SetMediaInfo has to answer MUXORA_OK on a new packer too.
            AsfPacker packer;
            Bytes header = AsfHeader(c.videoCodec, c.audioCodec, 1, 16, 8000, 32000);
            ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
            ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
            packer.Start(STAGE_RUNNING);
            size_t a = 0;
            for (size_t i = 0; i < video.size(); ++i) {
                const uint32_t ms = 40 * video[i].presentation;
                FrameInfo info = AsfVideoInfo(video[i].type, ms, 40.0f, 176, 144);
                ASSERT_EQ(packer.InputFrame(video[i].data.data(), static_cast<uint32_t>(video[i].data.size()), &info),
                          MUXORA_OK);
                // After picture i come the audio frames that begin no later than i * 40 ms. AAC
                // frame 0 follows picture 0, and frame 1 at 128 ms waits for picture 4 at 160 ms.
                for (; a < audio.size() && audioStep * static_cast<double>(a) <= 0.04 * static_cast<double>(i); ++a) {
                    // Computed from the index and not summed up, so rounding does not pile up:
                    // layer III frame 100 lies at 2612.2 ms and gets 2612, where steps of 26 ms
                    // would give 2600.
                    FrameInfo ai = AsfAudioInfo(static_cast<uint32_t>(std::lround(1000 * audioStep * a)), 0.0f);
                    ASSERT_EQ(packer.InputFrame(audio[a].data(), static_cast<uint32_t>(audio[a].size()), &ai),
                              MUXORA_OK);
                }
            }
            // Audio that begins after the last picture; without it the packet count checked below
            // would fall short.
            for (; a < audio.size(); ++a) {
                FrameInfo ai = AsfAudioInfo(static_cast<uint32_t>(std::lround(1000 * audioStep * a)), 0.0f);
                ASSERT_EQ(packer.InputFrame(audio[a].data(), static_cast<uint32_t>(audio[a].size()), &ai), MUXORA_OK);
            }
            ASSERT_EQ(packer.Stop(), MUXORA_OK);
        }
        std::string probe;
        // Packets are counted here, not decoded frames, so the counts show one packet for each
        // input frame. Even a warning lands in the text and is met below as a line that is no
        // stream.
        ASSERT_EQ(RunCommand("ffprobe -v warning -count_packets -show_entries "
                             "stream=codec_type,codec_name,nb_read_packets,sample_rate,channels "
                             "-of csv=p=0 '" + path + "' 2>&1", &probe), 0) << probe;
        bool sawAudio = false;
        for (const std::string& line : Lines(probe)) {
            std::vector<std::string> f = Fields(line);
            ASSERT_GE(f.size(), 3u) << line;
            if (f[1] == "video") {
                EXPECT_EQ(f[0], c.videoName);
                EXPECT_EQ(f.back(), std::to_string(video.size())) << line;
            } else {
                sawAudio = true;
                ASSERT_EQ(f.size(), 5u) << line;
                EXPECT_EQ(f[0], c.audioName);
                EXPECT_EQ(f[2], std::to_string(c.rate));
                EXPECT_EQ(f[3], "1");
                EXPECT_EQ(f[4], std::to_string(audio.size()));
            }
        }
        EXPECT_EQ(sawAudio, !audio.empty()) << probe;
        std::string errors;
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &errors), 0);
        EXPECT_EQ(errors, "");
        if (!audio.empty()) {
            // The last frame's time, as GStreamer's demuxer gives it.
            const double last = audioStep * static_cast<double>(audio.size() - 1);
            const double gst = GstreamerAudioSeconds(path);
            // A negative value skips the comparison. The 2 ms leave room for stamps rounded to
            // whole milliseconds.
            if (gst >= 0) {
                EXPECT_NEAR(gst, last, 0.002);
            }
        }
        unlink(path.c_str());
    }
}

}  // namespace
}  // namespace muxora::testing
