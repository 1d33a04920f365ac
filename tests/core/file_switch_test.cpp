// Timed cuts of a real recording into every file target: a program stream
// of H.264 (with B frames) and G.711 goes through a transform whose switch
// timer is driven tick by tick, and each file it leaves is read back on its
// own. Every file must begin with an I frame (or, without video, any frame)
// and read alone, and the files in order must hold exactly the frames of
// the same run uncut, with their times.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/transform_context.h"
#include "formats/ps/ps_test_util.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

constexpr uint32_t kTicksPerMinute = 60000 / TransformContext::kSwitchTickMs;

// A parser of the default table behind a packer that records the frames.
RecordingPacker* g_reader = nullptr;
SourceParser* ReadBackParser(uint32_t format, uint32_t codec) {
    return DefaultStageTable().makeParser(format, codec);
}
TargetPacker* ReadBackPacker(uint32_t) { return g_reader = new RecordingPacker; }
const StageTable kReadBack{ReadBackParser, ReadBackPacker};

// The frames of one file, read back by the file's own family: a stream
// format fed as a stream behind its 40-byte header, a file format in file
// mode.
std::vector<RecordedFrame> ReadBack(const std::string& path, uint32_t format,
                                    uint32_t videoCodec, bool stream) {
    const auto header = MakeMediaInfo(format, videoCodec, AC_G711A);
    TransformContext ctx(kReadBack);
    const TransformParams params{header.data(), 40, SF_PS, 0};
    EXPECT_EQ(ctx.Create(&params), MUXORA_OK) << path;
    RecordingPacker* sink = g_reader;
    if (stream) {
        const std::string bytes = ReadWholeFile(path);
        EXPECT_GT(bytes.size(), 40u) << path;
        EXPECT_EQ(ctx.Start(nullptr, nullptr), MUXORA_OK) << path;
        if (bytes.size() > 40) {
            EXPECT_EQ(ctx.InputData(INPUT_STREAM, reinterpret_cast<const uint8_t*>(bytes.data()) + 40,
                                    static_cast<uint32_t>(bytes.size() - 40)),
                      MUXORA_OK)
                << path;
        }
    } else {
        EXPECT_EQ(ctx.Start(path.c_str(), nullptr), MUXORA_OK) << path;
        uint32_t percent = 0;
        for (int i = 0; i < 20000; ++i) {
            if (ctx.GetPercent(&percent) != MUXORA_OK || percent >= 100) break;
            ThreadSleepMs(1);
        }
        EXPECT_EQ(percent, 100u) << path;
    }
    EXPECT_EQ(ctx.Stop(), MUXORA_OK) << path;
    return sink->frames;
}

// Three groups of pictures of a fixture, `rounds` times over (presentation
// times from its frame list, 40 ms apart), each picture followed by a
// G.711 frame; `video` false leaves the audio alone.
std::vector<InputFrameRecord> Recording(bool video, const char* fixture, uint32_t rounds) {
    std::vector<InputFrameRecord> frames;
    const auto units = LoadAccessUnits(fixture);
    for (uint32_t round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < units.size(); ++i) {
            const uint32_t n = round * static_cast<uint32_t>(units.size()) + static_cast<uint32_t>(i);
            const uint32_t base = 1000 + round * static_cast<uint32_t>(units.size()) * 40;
            if (video) {
                FrameInfo info = VideoFrameInfo(units[i].frameType, n,
                                                base + units[i].presentationIndex * 40);
                info.width = 160;
                info.height = 128;
                frames.push_back({info, units[i].bytes});
            }
            frames.push_back({AudioFrameInfo(base + static_cast<uint32_t>(i) * 40), Pattern(320, n)});
        }
    }
    return frames;
}

// The files a directory holds, as their names sort.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "cam_YYYYMMDDhhmmss[_N].mp4": the time and the number (1 without one),
// the order in which the cuts were named; false for another name.
bool TimedName(const std::string& name, std::string* stamp, unsigned long* number) {
    const std::string head = "cam_";
    if (name.compare(0, head.size(), head) != 0 || name.size() < head.size() + 18) return false;
    *stamp = name.substr(head.size(), 14);
    if (stamp->find_first_not_of("0123456789") != std::string::npos) return false;
    std::string rest = name.substr(head.size() + 14);
    if (rest.size() < 4 || rest.compare(rest.size() - 4, 4, ".mp4") != 0) return false;
    rest.resize(rest.size() - 4);
    *number = 1;
    if (rest.empty()) return true;
    if (rest[0] != '_' || rest.size() < 2 || rest.find_first_not_of("0123456789", 1) != std::string::npos) {
        return false;
    }
    *number = std::strtoul(rest.c_str() + 1, nullptr, 10);
    return *number >= 2;
}

struct Target {
    const char* name;
    uint32_t type;
    const char* extension;
    // A stream format, read behind its 40-byte header.
    bool stream;
    // Times run on across the files, rather than from each file's first
    // frame.
    bool runningTimes;
    // Whether the target carries audio alone.
    bool audioAlone;
    // The pictures: with B frames where the target keeps their times.
    const char* fixture;
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

// One row per file target; a new family adds its row.
// MP4 times its samples by their decode-order stamp differences, which
// B frames do not keep: its row records pictures in presentation order.
// AVI and the legacy device stream need a video stream, and MP4 keeps no
// G.711.
constexpr Target kTargets[] = {
    {"program stream", SF_PS, ".ps", true, true, true, "h264_b"},
    {"transport stream", SF_TS, ".ts", true, false, true, "h264_b"},
    {"MP4", SF_MP4, ".mp4", false, false, false, "h264_nob"},
    {"AVI", SF_AVI, ".avi", false, false, false, "h264_b"},
    {"ASF", SF_ASF, ".asf", false, false, true, "h264_b"},
    {"legacy device stream", SF_LEGACY, ".legacy", true, true, false, "h264_b"},
};

class FileSwitch : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override { ASSERT_TRUE(MakeDirectory(dir.str())); }
    void TearDown() override {
        for (const std::string& n : Listing(dir.str())) unlink((dir.str() + "/" + n).c_str());
        rmdir(dir.c_str());
    }

    // How a run is recorded: uncut, with cuts asked for tick by tick after
    // each piece but the last, or paced in real time under the real timer.
    struct Run {
        int cuts = 0;
        bool realTime = false;
        uint32_t rounds = 2;
    };

    // Packs the stream into `first` as the run says.
    void Record(bool video, const std::string& first, const Run& run) {
        const MediaInfoHeader header = PsTestHeader(video ? VC_H264 : VC_NONE, AC_G711A);
        const auto stream = PackProgramStream(header, Recording(video, GetParam().fixture, run.rounds));
        TransformContext ctx;
        const TransformParams params{&header, 40, GetParam().type, 0};
        ASSERT_EQ(ctx.Create(&params), MUXORA_OK);
        const bool timed = run.cuts > 0 || run.realTime;
        if (timed) {
            SwitchParams sp{};
            sp.switchMode = MUXORA_SWITCH_MODE;
            sp.intervalMinutes = 1;
            sp.nameMode = MUXORA_NAME_MODE;
            std::snprintf(sp.filePrefix, sizeof sp.filePrefix, "%s/cam", dir.c_str());
            ASSERT_EQ(ctx.AutoSwitch(&sp), MUXORA_OK);
            // Ticks come from the test, but for the real-time run.
            if (!run.realTime) ctx.SetSwitchTimerPeriod(3600 * 1000);
        }
        ASSERT_EQ(ctx.Start(nullptr, first.c_str()), MUXORA_OK);
        for (int i = 0; timed && i < 5000 && ctx.tickCount() == 0; ++i) ThreadSleepMs(1);
        // Real time: one piece per round, each as its 1.2 s come.
        const size_t pieces = run.realTime ? run.rounds : static_cast<size_t>(run.cuts) + 1;
        const auto began = std::chrono::steady_clock::now();
        for (size_t p = 0; p < pieces; ++p) {
            if (run.realTime) {
                std::this_thread::sleep_until(began + std::chrono::milliseconds(1200 * p));
            }
            const size_t from = stream.size() * p / pieces, to = stream.size() * (p + 1) / pieces;
            ASSERT_EQ(ctx.InputData(INPUT_STREAM, stream.data() + from,
                                    static_cast<uint32_t>(to - from)), MUXORA_OK);
            if (p + 1 == pieces || run.realTime) continue;
            for (uint32_t t = ctx.tickCount(); t < kTicksPerMinute; ++t) ctx.SwitchTick();
            ASSERT_EQ(ctx.tickCount(), 0u) << "a cut was asked for";
        }
        ASSERT_EQ(ctx.Stop(), MUXORA_OK);
    }

    void ExpectCutsAgreeWithOneFile(bool video, Run run, size_t expectedCuts) {
        const Target& t = GetParam();
        const uint32_t codec = video ? VC_H264 : VC_NONE;
        const std::string whole = dir.str() + "/whole" + t.extension;
        Record(video, whole, Run{0, false, run.rounds});
        const std::vector<RecordedFrame> uncut = ReadBack(whole, t.type, codec, t.stream);
        ASSERT_FALSE(uncut.empty());
        unlink(whole.c_str());

        const std::string first = dir.str() + "/start" + t.extension;
        Record(video, first, run);
        // The cuts in the order they were named.
        struct Cut {
            std::string stamp;
            unsigned long number;
            std::string name;
        };
        std::vector<Cut> cuts;
        for (const std::string& n : Listing(dir.str())) {
            if (n == "start" + std::string(t.extension)) continue;
            Cut c{"", 0, n};
            ASSERT_TRUE(TimedName(n, &c.stamp, &c.number)) << "an unexpected file: " << n;
            cuts.push_back(c);
        }
        std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
            return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
        });
        ASSERT_EQ(cuts.size(), expectedCuts) << "one file per cut, none replaced";
        std::vector<std::string> files{first};
        for (const Cut& c : cuts) files.push_back(dir.str() + "/" + c.name);

        size_t at = 0;
        for (const std::string& file : files) {
            const std::vector<RecordedFrame> part = ReadBack(file, t.type, codec, t.stream);
            ASSERT_FALSE(part.empty()) << file;
            ASSERT_LE(at + part.size(), uncut.size()) << file;
            if (video) {
                EXPECT_EQ(part.front().info.frameType, uint32_t{FRAME_I}) << file;
            }
            const uint32_t start = part.front().info.timeStamp;
            const uint32_t uncutStart = uncut[at].info.timeStamp;
            for (size_t i = 0; i < part.size(); ++i, ++at) {
                const FrameInfo& a = part[i].info;
                const FrameInfo& b = uncut[at].info;
                ASSERT_EQ(a.frameType, b.frameType) << file << " frame " << i;
                EXPECT_EQ(part[i].data, uncut[at].data) << file << " frame " << i;
                if (t.runningTimes) {
                    EXPECT_EQ(a.timeStamp, b.timeStamp) << file << " frame " << i;
                } else {
                    // Read back through a file's own time scale, a time a
                    // minute into the uncut file may come out 1 ms apart.
                    const int64_t apart = int64_t{a.timeStamp - start} - int64_t{b.timeStamp - uncutStart};
                    EXPECT_LE(apart < 0 ? -apart : apart, 1) << file << " frame " << i;
                }
            }
        }
        EXPECT_EQ(at, uncut.size()) << "every frame in one of the files";
    }

    // A directory of the run's own (parameterised test names hold '/').
    struct Dir {
        std::string path = TempPath("switch_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        const char* c_str() const { return path.c_str(); }
        const std::string& str() const { return path; }
    } dir;
};

// Three cuts within a second or so: the names of one second are numbered.
TEST_P(FileSwitch, VideoAndAudioCutAtIFramesLoseNothing) {
    ExpectCutsAgreeWithOneFile(true, Run{3, false, 2}, 3);
}

// The real timer over 67 s of real time: one cut, 59.5 s after the start.
// Over a minute per target, so only when MUXORA_REAL_TIME_TESTS is set.
TEST_P(FileSwitch, ARealMinuteCutsOnce) {
    if (std::getenv("MUXORA_REAL_TIME_TESTS") == nullptr) {
        GTEST_SKIP() << "set MUXORA_REAL_TIME_TESTS=1 for the real-time run";
    }
    ExpectCutsAgreeWithOneFile(true, Run{0, true, 56}, 1);
}

TEST_P(FileSwitch, AudioAloneCutsAtTheNextFrame) {
    if (!GetParam().audioAlone) GTEST_SKIP() << GetParam().name << " is not recorded from G.711 alone";
    ExpectCutsAgreeWithOneFile(false, Run{3, false, 2}, 3);
}

INSTANTIATE_TEST_SUITE_P(EveryFileTarget, FileSwitch, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             std::string name = info.param.name;
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

}  // namespace
}  // namespace muxora::testing
