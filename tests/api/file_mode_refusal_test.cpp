// A frame the target refuses in file mode: it is left out, the run goes on
// to the end of the source, and the calls answer as the header says.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "api/threaded_stages.h"
#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_test_support.h"
#include "formats/ps/ps_test_util.h"
#include "support/api_convert.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

// The real parsers, and a recording packer for every target.
RecordingPacker* g_packer = nullptr;
SourceParser* MakeRealParser(uint32_t format, uint32_t codec) {
    return DefaultStageTable().makeParser(format, codec);
}
TargetPacker* MakeRecordingPacker(uint32_t) { return g_packer = new RecordingPacker; }
constexpr StageTable kRecordingTable = {MakeRealParser, MakeRecordingPacker};

// Polls until 100 percent; every answer on the way must be MUXORA_OK.
void RunToTheEnd(MUXORA_HANDLE h, const std::string& name) {
    uint32_t percent = 0;
    for (int i = 0; i < 10000 && percent < 100; ++i) {
        const uint32_t rc = ZTL_MUXORA_GetTransPercent(h, &percent);
        ASSERT_EQ(rc, MUXORA_OK) << name << " at " << percent << " %";
        if (percent < 100) ThreadSleepMs(1);
    }
    ASSERT_EQ(percent, 100u) << name;
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, &percent), MUXORA_OK) << name << " at 100 %";
}

// The frames the parser hands on, with the packer answering `refusal` to
// the frame numbered `refused`.
std::vector<RecordedFrame> FramesOf(const std::string& path, uint32_t format, size_t refused,
                                    uint32_t refusal, const std::string& name) {
    ScopedStageTable table(kRecordingTable);
    const Bytes header = MakeMediaInfo(format, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    MUXORA_HANDLE h = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    if (h == nullptr) return {};
    g_packer->refusedFrame = refused;
    g_packer->refusedResult = refusal;
    EXPECT_EQ(ZTL_MUXORA_Start(h, path.c_str(), nullptr), MUXORA_OK) << name;
    RunToTheEnd(h, name);
    EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK) << name;
    std::vector<RecordedFrame> frames = g_packer->frames;
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
    return frames;
}

TEST(FileModeRefusal, EveryFileReaderGoesOnPastARefusedFrame) {
    const Bytes es = ReadTestData("es/h264_baseline.264");
    // Every answer of a packer that refuses a frame it cannot carry.
    const uint32_t refusals[] = {MUXORA_E_PRECONDITION, MUXORA_E_SUPPORT, MUXORA_E_PARA,
                                 MUXORA_E_OVERFLOW};
    for (const FileModeSource& s : kFileModeSources) {
        ScratchPath source(s.name);
        PushH264ToFile(es, s.format, source.str());
        const std::vector<RecordedFrame> all =
            FramesOf(source.str(), s.format, SIZE_MAX, MUXORA_OK, s.name);
        ASSERT_GE(all.size(), 5u) << s.name;
        for (uint32_t refusal : refusals) {
            const std::string name =
                std::string(s.name) + ", refused with " + std::to_string(refusal);
            const std::vector<RecordedFrame> frames =
                FramesOf(source.str(), s.format, 2, refusal, name);
            ASSERT_EQ(frames.size(), all.size()) << name;
            for (size_t i = 0; i < all.size(); ++i) {
                EXPECT_EQ(frames[i].data, all[i].data) << name << ", frame " << i;
                EXPECT_EQ(frames[i].info.timeStamp, all[i].info.timeStamp)
                    << name << ", frame " << i;
            }
        }
    }
}

// The case as it came: an ASF file with a 1-byte H.264 frame, converted to
// a program stream, whose packer cannot carry it.
struct Records {
    std::vector<Bytes> video;
};
void CollectVideo(OutputData* out, MUXORA_USER user) {
    if (out->dataType == OUTPUT_VIDEO) {
        reinterpret_cast<Records*>(user)->video.emplace_back(out->pData,
                                                             out->pData + out->dataLength);
    }
}

TEST(FileModeRefusal, AOneByteFrameInAnAsfFileIsLeftOutOfAProgramStream) {
    ScratchPath source("one_byte.asf");
    const std::vector<AccessUnit> units = LoadAccessUnits("h264_nob");
    ASSERT_GT(units.size(), 4u);
    {
        AsfPacker packer;
        const Bytes asfHeader = AsfHeader(VC_H264, AC_NONE);
        ASSERT_EQ(packer.Init(), MUXORA_OK);
        ASSERT_EQ(packer.SetMediaInfo(asfHeader.data(), 4096), MUXORA_OK);
        ASSERT_EQ(packer.OpenTargetFile(source.c_str()), MUXORA_OK);
        packer.Start(STAGE_RUNNING);
        const uint8_t oneByte = 0x41;
        for (uint32_t i = 0; i < units.size(); ++i) {
            FrameInfo info = AsfVideoInfo(units[i].frameType, 40 * units[i].presentationIndex);
            ASSERT_EQ(packer.InputFrame(units[i].bytes.data(),
                                        static_cast<uint32_t>(units[i].bytes.size()), &info),
                      MUXORA_OK);
            if (i == 3) {
                FrameInfo p = AsfVideoInfo(FRAME_P, 40 * units[i].presentationIndex + 20);
                ASSERT_EQ(packer.InputFrame(&oneByte, 1, &p), MUXORA_OK);
            }
        }
        ASSERT_EQ(packer.Stop(), MUXORA_OK);
    }
    const Bytes header = MakeMediaInfo(SF_ASF, VC_H264);
    const TransformParams params{header.data(), 40, SF_PS, 0};
    MUXORA_HANDLE h = nullptr;
    ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    Records records;
    ASSERT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(h, CollectVideo,
                                                    reinterpret_cast<MUXORA_USER>(&records)),
              MUXORA_OK);
    ASSERT_EQ(ZTL_MUXORA_Start(h, source.c_str(), nullptr), MUXORA_OK);
    RunToTheEnd(h, "asf to ps");
    EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK) << "it stopped a running transform";
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
    // One record a frame: all but the 1-byte one.
    EXPECT_EQ(records.video.size(), units.size());
}

}  // namespace
}  // namespace muxora::testing
