// Every stream parser gives the same frames however its input is cut: the
// same bytes pushed whole, a byte at a time and in pieces of random sizes
// (seeded), intact and damaged, give the same FrameInfo records and frame
// bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "core/stage_table.h"
#include "formats/legacy/legacy_test_util.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(const char* name) {
    const std::string s = ReadWholeFile(std::string(MUXORA_TEST_DATA_DIR) + "/../../samples/" + name);
    return Bytes(s.begin(), s.end());
}

// The stream a transform writes for `source` (its 40-byte header record
// left out), and that header.
struct Packed {
    Bytes header;
    Bytes stream;
};
void MUXORA_CALL KeepOutput(OutputData* o, MUXORA_USER user) {
    Packed* p = reinterpret_cast<Packed*>(user);
    Bytes& to = o->dataType == OUTPUT_HEADER ? p->header : p->stream;
    if (o->dataType == OUTPUT_HEADER) to.clear();
    to.insert(to.end(), o->pData, o->pData + o->dataLength);
}
Packed Convert(const MediaInfoHeader& header, const Bytes& source, uint32_t targetType) {
    Packed out;
    TransformParams params = {&header, MUXORA_HEADER_SIZE, targetType, 0};
    MUXORA_HANDLE h = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    ZTL_MUXORA_RegisterOutputDataCallBack(h, KeepOutput, reinterpret_cast<MUXORA_USER>(&out));
    ZTL_MUXORA_Start(h, nullptr, nullptr);
    ZTL_MUXORA_InputData(h, INPUT_STREAM, source.data(), static_cast<uint32_t>(source.size()));
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Release(h);
    return out;
}

// The device program stream of the sample: header and stream.
Packed SamplePs() {
    Bytes s = Sample("sample.ps");
    Packed p;
    p.header.assign(s.begin(), s.begin() + MUXORA_HEADER_SIZE);
    p.stream.assign(s.begin() + MUXORA_HEADER_SIZE, s.end());
    return p;
}

MediaInfoHeader HeaderOf(uint32_t systemFormat, uint32_t videoCodec, uint32_t audioCodec) {
    MediaInfoHeader h;
    MUXORA_FillMediaInfoHeader(&h, systemFormat, videoCodec, audioCodec);
    return h;
}
Bytes HeaderBytes(const MediaInfoHeader& h) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
    return Bytes(p, p + sizeof h);
}

// Our legacy stream under a "4QZQ" header with every third video block's
// start code overwritten by the device coding's first word (LE 0x1003):
// H.264 and device-coded frames mixed.
Bytes MixedDeviceCoding(const Bytes& legacyStream) {
    Bytes s = legacyStream;
    int videoBlocks = 0;
    for (const GroupView& g : WalkGroups(legacyStream)) {
        size_t at = g.offset + legacy::kGroupHeaderSize;
        for (const BlockView& b : g.blocks) {
            if (legacy::IsVideoBlockType(b.header.type) && b.data.size() >= 4 && ++videoBlocks % 3 == 0) {
                s[at + legacy::kBlockHeaderSize] = 0x03;
                s[at + legacy::kBlockHeaderSize + 1] = 0x10;
            }
            at += legacy::kBlockHeaderSize + b.data.size();
        }
    }
    return s;
}

struct Source {
    std::string what;
    uint32_t systemFormat;
    uint32_t videoCodec;
    Bytes header;  // 40 bytes
    Bytes stream;
    uint32_t targetType = SF_PS;
    // A code some calls answer besides MUXORA_OK: the device coding refused
    // for RTP, the MPEG-4 source's piece without a start code yet.
    uint32_t alsoAnswers = MUXORA_OK;
};

std::vector<Source> Sources() {
    std::vector<Source> s;
    const Packed ps = SamplePs();
    MediaInfoHeader psHeader;
    std::memcpy(&psHeader, ps.header.data(), sizeof psHeader);
    s.push_back({"device program stream", SF_PS, psHeader.videoCodec, ps.header, ps.stream});
    const Packed ts = Convert(psHeader, ps.stream, SF_TS);
    s.push_back({"our transport stream", SF_TS, psHeader.videoCodec, ts.header, ts.stream});
    const Packed legacy = Convert(psHeader, ps.stream, SF_LEGACY);
    s.push_back({"legacy device stream", SF_LEGACY, 0, legacy.header, legacy.stream});
    // A device's stream into RTP, which refuses its device-coded frames.
    const LegacyHeader device = DeviceHeader("4QZQ");
    const uint8_t* deviceBytes = reinterpret_cast<const uint8_t*>(&device);
    s.push_back({"device-coded legacy stream to RTP", SF_LEGACY, 0, Bytes(deviceBytes, deviceBytes + 40),
                 MixedDeviceCoding(legacy.stream), SF_RTP, MUXORA_E_SUPPORT});
    s.push_back({"device program stream to RTP", SF_PS, psHeader.videoCodec, ps.header, ps.stream, SF_RTP,
                 MUXORA_E_SUPPORT});
    s.push_back({"foreign transport stream", SF_TS, VC_H264, HeaderBytes(HeaderOf(SF_TS, VC_H264, AC_MPEG)),
                 ReadTestData("ts/h264_mp2.ts")});
    s.push_back({"H.264 with B frames", SF_ELEMENTARY, VC_H264,
                 HeaderBytes(HeaderOf(SF_ELEMENTARY, VC_H264, AC_NONE)), ReadTestData("es/h264_bframes_aud.264")});
    s.push_back({"MPEG-4 Part 2", SF_ELEMENTARY, VC_MPEG4, HeaderBytes(HeaderOf(SF_ELEMENTARY, VC_MPEG4, AC_NONE)),
                 ReadTestData("es/mpeg4_bframes.m4v"), SF_PS, MUXORA_E_PRECONDITION});
    s.push_back({"MPEG-2 video", SF_ELEMENTARY, VC_MPEG2, HeaderBytes(HeaderOf(SF_ELEMENTARY, VC_MPEG2, AC_NONE)),
                 ReadTestData("es/mpeg2_25fps.m2v")});
    // A program stream of another writer: H.264 in PES packets without the
    // device map, as the TS fixture's payload would be muxed.
    const Packed foreignPs = Convert(HeaderOf(SF_ELEMENTARY, VC_H264, AC_NONE),
                                     ReadTestData("es/h264_baseline.264"), SF_PS);
    s.push_back({"program stream from bare H.264", SF_PS, VC_H264, foreignPs.header, foreignPs.stream});
    return s;
}

// What a parser handed on.
std::vector<RecordedFrame> Parse(const Source& src, const Bytes& stream, const std::vector<size_t>& pieces) {
    std::unique_ptr<SourceParser> parser(DefaultStageTable().makeParser(src.systemFormat, src.videoCodec));
    EXPECT_NE(parser, nullptr);
    if (parser == nullptr) return {};
    RecordingPacker packer;
    packer.Start(STAGE_RUNNING);
    EXPECT_EQ(parser->Init(), MUXORA_OK);
    EXPECT_EQ(parser->SetMediaInfo(src.header.data(), src.targetType), MUXORA_OK);
    parser->SetTargetPacker(&packer);
    parser->Start(STAGE_RUNNING);
    size_t at = 0;
    for (size_t piece : pieces) {
        const uint32_t rc = parser->InputData(INPUT_STREAM, stream.data() + at, static_cast<uint32_t>(piece));
        EXPECT_TRUE(rc == MUXORA_OK || rc == src.alsoAnswers) << src.what << ": " << std::hex << rc;
        at += piece;
    }
    parser->Stop();
    parser->Release();
    return packer.frames;
}

std::vector<size_t> Whole(const Bytes& s) { return {s.size()}; }
std::vector<size_t> RandomPieces(const Bytes& s, std::mt19937& rng, size_t largest) {
    std::vector<size_t> pieces;
    for (size_t left = s.size(); left > 0;) {
        size_t n = std::min<size_t>(left, 1 + rng() % largest);
        pieces.push_back(n);
        left -= n;
    }
    return pieces;
}

std::string Describe(const RecordedFrame& f) {
    return "type " + std::to_string(f.info.frameType) + " number " + std::to_string(f.info.frameNumber) +
           " at " + std::to_string(f.info.timeStamp) + " ms every " + std::to_string(f.info.frameInterval) +
           " ms, " + std::to_string(f.info.width) + "x" + std::to_string(f.info.height) + ", " +
           std::to_string(f.data.size()) + " bytes";
}

void ExpectSameFrames(const std::vector<RecordedFrame>& want, const std::vector<RecordedFrame>& got,
                      const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(std::memcmp(&got[i].info, &want[i].info, sizeof(FrameInfo)), 0)
            << what << ": frame " << i << ": " << Describe(got[i]) << " instead of " << Describe(want[i]);
        EXPECT_EQ(got[i].data, want[i].data) << what << ": frame " << i << ": " << Describe(got[i]);
    }
}

// Damage that leaves the rest of the stream as it was: one byte changed,
// a run of bytes lost, a run of foreign bytes put in, the length field of
// a PES packet or group made larger or smaller.
enum class Damage { kNone, kByte, kLoss, kInsertion, kStartCodeLength };
Bytes Damaged(const Bytes& s, Damage d, std::mt19937& rng) {
    Bytes out = s;
    const size_t at = rng() % s.size();
    switch (d) {
        case Damage::kNone: break;
        case Damage::kByte: out[at] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case Damage::kLoss: out.erase(out.begin() + at, out.begin() + std::min(s.size(), at + 1 + rng() % 3000)); break;
        case Damage::kInsertion: {
            Bytes junk(1 + rng() % 500);
            for (uint8_t& b : junk) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
            out.insert(out.begin() + at, junk.begin(), junk.end());
            break;
        }
        case Damage::kStartCodeLength:
            // The two bytes after the first start code from `at` on: a PES
            // length in a program stream.
            for (size_t i = at; i + 6 <= out.size(); ++i) {
                if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 1 && out[i + 3] >= 0xC0) {
                    out[i + 4] ^= static_cast<uint8_t>(1 + rng() % 255);
                    break;
                }
            }
            break;
    }
    return out;
}

TEST(StreamCuts, SameFramesWholeAndInPieces) {
    constexpr int kDamagedCopies = 12;
    std::mt19937 rng(2027);
    for (const Source& src : Sources()) {
        ASSERT_FALSE(src.stream.empty()) << src.what;
        ASSERT_EQ(src.header.size(), MUXORA_HEADER_SIZE) << src.what;
        const std::vector<RecordedFrame> intact = Parse(src, src.stream, Whole(src.stream));
        EXPECT_GT(intact.size(), 4u) << src.what;
        for (Damage d : {Damage::kNone, Damage::kByte, Damage::kLoss, Damage::kInsertion, Damage::kStartCodeLength}) {
            for (int copy = 0; copy < (d == Damage::kNone ? 1 : kDamagedCopies); ++copy) {
                const Bytes s = Damaged(src.stream, d, rng);
                const std::string what = src.what + ", damage " + std::to_string(static_cast<int>(d)) + " copy " +
                                         std::to_string(copy);
                const std::vector<RecordedFrame> whole = Parse(src, s, Whole(s));
                ExpectSameFrames(whole, Parse(src, s, RandomPieces(s, rng, 1 + rng() % 4000)), what + ", in pieces");
                if (copy < 2) ExpectSameFrames(whole, Parse(src, s, RandomPieces(s, rng, 1)), what + ", bytewise");
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace muxora::testing
