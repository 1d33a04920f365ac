// Properties every packer's output keeps whatever its bytes, read back with
// the family's own structure readers: a B-frame stream decodes no frame
// after it shows (DTS <= PTS, decode times never back), only I frames are
// marked as key frames, and an ASF audio frame is never cut across
// payloads. The committed output checksums pin the bytes; these pin why.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "formats/asf/asf_test_support.h"
#include "formats/avi/avi_structures.h"
#include "formats/avi/avi_test_support.h"
#include "formats/ps/ps_structures.h"
#include "formats/ps/ps_test_util.h"
#include "formats/ts/ts_test_util.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// The I, P and B access units of the B-frame fixture in decode order.
const char kBFrameFixture[] = "ps/h264_b.264";

std::vector<uint32_t> DecodeOrderTypes() {
    std::vector<uint32_t> types;
    for (const AccessUnit& u : LoadAccessUnits("h264_b")) types.push_back(u.frameType);
    return types;
}

// Bare H.264 pushed whole through the exports into `target`; the stream
// records without the header record, or the file at `path`.
Bytes ConvertBFrames(uint32_t target, const char* path = nullptr) {
    MediaInfoHeader header;
    MUXORA_FillMediaInfoHeader(&header, SF_ELEMENTARY, VC_H264, AC_NONE);
    TransformParams params{&header, MUXORA_HEADER_SIZE, target, 0};
    MUXORA_HANDLE handle = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&handle, &params), MUXORA_OK);
    Capture capture;
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(handle, &Capture::Callback, capture.user()),
              MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(handle, nullptr, path), MUXORA_OK);
    Bytes input = ReadTestData(kBFrameFixture);
    EXPECT_EQ(ZTL_MUXORA_InputData(handle, INPUT_STREAM, input.data(),
                                   static_cast<uint32_t>(input.size())), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Stop(handle), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(handle), MUXORA_OK);
    return capture.Stream();
}

struct StampPair {
    uint32_t pts45 = 0;
    uint32_t dts45 = 0;
};

// Signed distance on the 45 kHz clock, which wraps at 2^32.
int32_t Ahead(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

void ExpectDecodeBeforePresentation(const std::vector<StampPair>& stamps, size_t frames) {
    ASSERT_EQ(stamps.size(), frames);
    bool anyDts = false;
    for (size_t i = 0; i < stamps.size(); ++i) {
        SCOPED_TRACE("video PES with a PTS #" + std::to_string(i));
        EXPECT_GE(Ahead(stamps[i].pts45, stamps[i].dts45), 0) << stamps[i].pts45 << " " << stamps[i].dts45;
        anyDts = anyDts || stamps[i].pts45 != stamps[i].dts45;
        if (i > 0) {
            EXPECT_GT(Ahead(stamps[i].dts45, stamps[i - 1].dts45), 0);
        }
    }
    // A B-frame stream needs decode times of its own.
    EXPECT_TRUE(anyDts);
}

TEST(PackerProperties, ProgramStreamDecodesNoFrameAfterItShows) {
    Bytes stream = ConvertBFrames(SF_PS);
    std::vector<StampPair> stamps;
    for (const PesPacket& p : WalkPesPackets(stream)) {
        if (p.streamId != 0xE0 || !p.hasPts) continue;
        ps::PesHeader h;
        ASSERT_EQ(ps::ReadPesHeader(stream.data() + p.offset, stream.size() - p.offset, &h),
                  ReadResult::kOk);
        stamps.push_back({h.clock45k, h.dts45k});
    }
    ExpectDecodeBeforePresentation(stamps, DecodeOrderTypes().size());
}

TEST(PackerProperties, TransportStreamDecodesNoFrameAfterItShows) {
    Bytes stream = ConvertBFrames(SF_TS);
    std::vector<StampPair> stamps;
    for (const PesView& p : CollectPes(SplitPackets(stream))) {
        if (p.bytes.size() < 4 || p.bytes[3] != 0xE0 || !p.info.hasPts) continue;
        stamps.push_back({p.info.pts45, p.info.hasDts ? p.info.dts45 : p.info.pts45});
    }
    ExpectDecodeBeforePresentation(stamps, DecodeOrderTypes().size());
}

TEST(PackerProperties, AviIndexMarksOnlyIFramesAsKeyFrames) {
    ScratchPath path("bframes.avi");
    ConvertBFrames(SF_AVI, path.c_str());
    std::string text = ReadWholeFile(path.str());
    Bytes file(text.begin(), text.end());
    FoundChunk index = FindChunk(file, "idx1");
    ASSERT_TRUE(index.found);
    std::vector<uint32_t> types = DecodeOrderTypes();
    std::vector<bool> keys;
    for (size_t at = index.offset + 8; at + 16 <= index.offset + 8 + index.size; at += 16) {
        if (std::memcmp(&file[at], "00dc", 4) != 0) continue;
        keys.push_back((GetU32LE(&file[at + 4]) & AVIIF_KEYFRAME) != 0);
    }
    ASSERT_EQ(keys.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(keys[i], types[i] == FRAME_I) << "frame " << i << " of type " << types[i];
    }
}

TEST(PackerProperties, AsfAudioFramesAreWholeMediaObjectsBesideVideo) {
    // Video pieces of awkward sizes leave every kind of room in a packet
    // before each audio frame.
    const uint32_t packSizes[] = {1024, 1500, 4096};
    for (uint32_t packSize : packSizes) {
        SCOPED_TRACE("pack size " + std::to_string(packSize));
        std::vector<InFrame> frames;
        for (uint32_t i = 0; i < 40; ++i) {
            frames.push_back({i % 10 == 0 ? FRAME_I : FRAME_P, 40 * i, 97 + 211 * (i % 7)});
            frames.push_back({FRAME_AUDIO, 40 * i, 320});
        }
        ScratchPath path("whole_audio.asf");
        WriteAsf(path.str(), frames, VC_H264, AC_G711A, packSize);
        AsfFile f = ReadAsfFile(path.str());
        ASSERT_TRUE(f.ok);
        Bytes audioIn, audioOut;
        for (uint32_t i = 0; i < frames.size(); ++i) {
            if (frames[i].type != FRAME_AUDIO) continue;
            Bytes b = FrameBytes(frames[i], i);
            audioIn.insert(audioIn.end(), b.begin(), b.end());
        }
        const uint32_t audioStream = f.header.audio.streamNumber;
        ASSERT_NE(audioStream, 0u);
        for (const AsfPayloadSeen& seen : f.payloads) {
            if (seen.payload.streamNumber != audioStream) continue;
            EXPECT_EQ(seen.payload.offset, 0u) << "packet " << seen.packet;
            EXPECT_EQ(seen.data.size(), seen.payload.mediaObjectSize) << "packet " << seen.packet;
            audioOut.insert(audioOut.end(), seen.data.begin(), seen.data.end());
        }
        EXPECT_EQ(audioOut, audioIn);
    }
}

}  // namespace
}  // namespace muxora::testing
