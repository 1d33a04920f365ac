// ZTL_MUXORA_ManualSwitch and what it leaves: a switch to the file being
// written is refused (replacing it would lose what it holds), and the file
// a switch leaves before its first frame is not left behind as a file no
// reader opens.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "core/platform/platform.h"
#include "support/api_convert.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

const struct Target {
    const char* name;
    uint32_t type;
    // What a file that got no frame is: the 40-byte stream header alone,
    // an empty file of the format that our reader opens, or nothing.
    enum Empty { kHeaderOnly, kEmptyFile, kNone } empty;
} kTargets[] = {
    {"legacy", SF_LEGACY, Target::kHeaderOnly},
    {"ps", SF_PS, Target::kHeaderOnly},
    {"ts", SF_TS, Target::kNone},
    {"mp4", SF_MP4, Target::kNone},
    {"asf", SF_ASF, Target::kEmptyFile},
    {"avi", SF_AVI, Target::kEmptyFile},
};

Bytes Stream() {
    const Bytes one = ReadTestData("es/h264_baseline.264");
    Bytes es;
    for (int i = 0; i < 6; ++i) es.insert(es.end(), one.begin(), one.end());
    return es;
}

Bytes FileBytes(const std::string& path) {
    const std::string s = ReadWholeFile(path);
    return s == "<missing>" ? Bytes{} : Bytes(s.begin(), s.end());
}

MUXORA_HANDLE StartH264(uint32_t target, const std::string& path) {
    const Bytes header = MakeMediaInfo(SF_ELEMENTARY, VC_H264);
    const TransformParams params{header.data(), 40, target, 0};
    MUXORA_HANDLE h = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(h, nullptr, path.c_str()), MUXORA_OK);
    return h;
}

uint32_t Push(MUXORA_HANDLE h, const Bytes& es, size_t from, size_t to) {
    return ZTL_MUXORA_InputData(h, INPUT_STREAM, es.data() + from,
                                static_cast<uint32_t>(to - from));
}

TEST(ManualSwitch, ToTheFileBeingWrittenIsRefusedAndItKeepsEverything) {
    const Bytes es = Stream();
    for (const Target& t : kTargets) {
        ScratchPath whole((std::string("whole.") + t.name).c_str());
        PushH264ToFile(es, t.type, whole.str());
        const Bytes expected = FileBytes(whole.str());
        ASSERT_GT(expected.size(), 1000u) << t.name;

        ScratchPath path((std::string("a.") + t.name).c_str());
        ScratchPath link((std::string("link.") + t.name).c_str());
        MUXORA_HANDLE h = StartH264(t.type, path.str());
        ASSERT_EQ(Push(h, es, 0, es.size() / 2), MUXORA_OK) << t.name;
        // Its own name, another name for it, and a link to it.
        const std::string dir = path.str().substr(0, path.str().find_last_of("/\\") + 1);
        const std::string name = path.str().substr(dir.size());
        std::vector<std::string> names = {path.str(), dir + "./" + name};
#ifndef _WIN32
        ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
        names.push_back(link.str());
#endif
        for (const std::string& same : names) {
            EXPECT_EQ(ZTL_MUXORA_ManualSwitch(h, same.c_str()), MUXORA_E_PARA)
                << t.name << ": " << same;
        }
        ASSERT_EQ(Push(h, es, es.size() / 2, es.size()), MUXORA_OK) << t.name;
        EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK) << t.name;
        EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
        // Written on as if no switch had been asked for.
        EXPECT_EQ(FileBytes(path.str()), expected) << t.name;
    }
}

// Whether our own reader opens the file and reads it to its end.
bool OurReaderOpens(uint32_t format, const std::string& path) {
    const Bytes header = MakeMediaInfo(format, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    MUXORA_HANDLE h = nullptr;
    if (ZTL_MUXORA_Create(&h, &params) != MUXORA_OK) return false;
    bool read = ZTL_MUXORA_Start(h, path.c_str(), nullptr) == MUXORA_OK;
    uint32_t percent = 0;
    for (int i = 0; read && i < 5000 && percent < 100; ++i) {
        read = ZTL_MUXORA_GetTransPercent(h, &percent) == MUXORA_OK;
        ThreadSleepMs(1);
    }
    read = read && percent == 100 && ZTL_MUXORA_Stop(h) == MUXORA_OK;
    ZTL_MUXORA_Release(h);
    return read;
}

TEST(ManualSwitch, AFileLeftBeforeItsFirstFrameIsNoBrokenFile) {
    const Bytes es = Stream();
    for (const Target& t : kTargets) {
        ScratchPath whole((std::string("whole.") + t.name).c_str());
        PushH264ToFile(es, t.type, whole.str());
        ScratchPath first((std::string("first.") + t.name).c_str());
        ScratchPath second((std::string("second.") + t.name).c_str());
        MUXORA_HANDLE h = StartH264(t.type, first.str());
        ASSERT_EQ(ZTL_MUXORA_ManualSwitch(h, second.c_str()), MUXORA_OK) << t.name;
        ASSERT_EQ(Push(h, es, 0, es.size()), MUXORA_OK) << t.name;
        EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK) << t.name;
        EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
        // Every frame went to the second file, from the first I frame on.
        EXPECT_EQ(FileBytes(second.str()), FileBytes(whole.str())) << t.name;
        switch (t.empty) {
            case Target::kNone: EXPECT_FALSE(FileExists(first.c_str())) << t.name; break;
            case Target::kHeaderOnly: {
                const Bytes left = FileBytes(first.str());
                ASSERT_EQ(left.size(), 40u) << t.name;
                EXPECT_TRUE(MUXORA_IsMediaInfoHeader(left.data())) << t.name;
                break;
            }
            case Target::kEmptyFile:
                EXPECT_TRUE(OurReaderOpens(t.type, first.str())) << t.name;
                break;
        }
    }
}

}  // namespace
}  // namespace muxora::testing
