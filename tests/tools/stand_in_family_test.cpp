// A family the tool has never heard of, added only to a stage table of the
// test's own: a packer that writes a framing of its own with its frame
// counter beside it, a parser and a sniffer for that framing. convert and
// probe take it with no change to the tool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/threaded_stages.h"
#include "commands.h"
#include "core/byte_io.h"
#include "core/family_probe.h"
#include "core/packer_output.h"
#include "core/stage_table.h"
#include "support/test_files.h"
#include "transform_maker.h"

namespace muxora::testing {
namespace {

// The framing: a file head "TINY" with the video and audio codecs (16 bits
// each), then every frame as
//   frame type (8)  0 (24)  time stamp in ms (32)  payload length (32)  payload
// all big-endian.
constexpr uint32_t kTiny = 0x50;  // a system format no family uses
constexpr uint32_t kFileHeadSize = 8;
constexpr uint32_t kFrameHeadSize = 12;
constexpr uint32_t kRecordCapacity = 512;  // most frames leave in several records

uint32_t DataTypeOf(uint32_t frameType) {
    if (frameType == FRAME_AUDIO) return OUTPUT_AUDIO;
    return frameType == FRAME_PRIVATE ? OUTPUT_PRIVATE : OUTPUT_VIDEO;
}

class TinyPacker final : public TargetPacker {
public:
    uint32_t Init() override { return out_.Allocate(kRecordCapacity) ? MUXORA_OK : MUXORA_E_RESOURCE; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetMediaInfo(const void* header, uint32_t) override {
        const MediaInfoHeader* h = static_cast<const MediaInfoHeader*>(header);
        std::memcpy(head_, "TINY", 4);
        PutU16BE(head_ + 4, h->videoCodec);
        PutU16BE(head_ + 6, h->audioCodec);
        out_.emitter().SetHeaderRecord(head_, kFileHeadSize);
        return MUXORA_OK;
    }
    uint32_t OpenTargetFile(const char* path) override {
        uint32_t rc = out_.file().Create(path);
        return rc == MUXORA_OK ? out_.file().Write(head_, kFileHeadSize) : rc;
    }
    uint32_t SwitchTargetFile(const char*) override { return MUXORA_E_SUPPORT; }
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override {
        if (info == nullptr || (data == nullptr && length != 0)) return MUXORA_E_PARA;
        out_.Begin(DataTypeOf(info->frameType));
        uint8_t* head = out_.Reserve(kFrameHeadSize);
        PutU32BE(head, info->frameType << 24);
        PutU32BE(head + 4, info->timeStamp);
        PutU32BE(head + 8, length);
        out_.Append(data, length);
        return out_.Finish();
    }
    uint32_t Stop() override { return MUXORA_OK; }
    uint32_t SetOutputCallback(OutputDataCallback callback, MUXORA_USER user) override {
        out_.emitter().SetSecond(callback, user);
        return MUXORA_OK;
    }
    uint32_t RegisterOutputCallback(OutputDataCallback callback, MUXORA_USER user) override {
        out_.emitter().Register(callback, user);
        return MUXORA_OK;
    }
    uint32_t Start(uint32_t) override { return MUXORA_OK; }
    uint32_t UpdateMediaInfo(const void*) override { return MUXORA_OK; }

private:
    uint8_t head_[kFileHeadSize] = {};
    PackerOutput out_;
};

// Reads the frame heads the packer writes: a record that begins while the
// last frame has bytes left continues that frame.
class TinyFrameCounter final : public FrameCounter {
public:
    TinyFrameCounter() : FrameCounter(1000) {}
    void Record(const OutputData& record) override {
        if (left_ >= record.dataLength) {
            left_ -= record.dataLength;
            return;
        }
        if (left_ != 0 || record.dataLength < kFrameHeadSize) return;  // not our framing
        const uint32_t type = record.pData[0];
        counts_.Count(record.dataType, type == FRAME_I, type == FRAME_P);
        if (record.dataType == OUTPUT_VIDEO) counts_.Time(GetU32BE(record.pData + 4));
        const uint64_t frame = uint64_t{kFrameHeadSize} + GetU32BE(record.pData + 8);
        left_ = frame > record.dataLength ? frame - record.dataLength : 0;
    }

private:
    uint64_t left_ = 0;
};

// Gathers the stream and hands on each whole frame.
class TinyParser final : public SourceParser {
public:
    uint32_t Init() override { return MUXORA_OK; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetTargetPacker(TargetPacker* packer) override {
        packer_ = packer;
        return MUXORA_OK;
    }
    uint32_t SetMediaInfo(const void*, uint32_t) override { return MUXORA_OK; }
    uint32_t OpenSourceFile(const char*) override { return MUXORA_E_SUPPORT; }
    uint32_t Stop() override { return MUXORA_OK; }
    uint32_t InputData(uint32_t, const uint8_t* data, uint32_t length) override {
        if (packer_ == nullptr) return MUXORA_E_PRECONDITION;
        held_.insert(held_.end(), data, data + length);
        size_t at = read_ == 0 ? kFileHeadSize : read_;
        while (held_.size() >= at + kFrameHeadSize) {
            const uint32_t size = GetU32BE(&held_[at + 8]);
            if (held_.size() - at - kFrameHeadSize < size) break;
            FrameInfo info{};
            info.frameType = held_[at];
            info.timeStamp = GetU32BE(&held_[at + 4]);
            // A frame the target refuses is passed over, as the library's
            // parsers do; a write that failed ends the run.
            uint32_t rc = packer_->InputFrame(&held_[at + kFrameHeadSize], size, &info);
            if (rc == MUXORA_E_FILE) return rc;
            at += kFrameHeadSize + size;
        }
        read_ = at;
        return MUXORA_OK;
    }
    uint32_t Start(uint32_t) override { return MUXORA_OK; }
    uint32_t GetPercent(uint32_t* percent) override {
        *percent = 100;
        return MUXORA_OK;
    }

private:
    TargetPacker* packer_ = nullptr;
    std::vector<uint8_t> held_;
    size_t read_ = 0;
};

bool SniffTiny(const uint8_t* data, size_t size, SniffResult* out) {
    if (size < kFileHeadSize || std::memcmp(data, "TINY", 4) != 0) return false;
    out->header = SniffedHeader(kTiny, GetU16BE(data + 4));
    out->header.audioCodec = GetU16BE(data + 6);
    return true;
}

const FamilyProbe kTinyProbe = {"tiny", kTiny, SniffTiny, nullptr, false, nullptr,
                                ".tiny", false, nullptr, NewFrameCounter<TinyFrameCounter>};

SourceParser* MakeParser(uint32_t sourceFormat, uint32_t videoCodec) {
    if (sourceFormat == kTiny) return new TinyParser();
    return DefaultStageTable().makeParser(sourceFormat, videoCodec);
}

TargetPacker* MakePacker(uint32_t targetType) {
    if (targetType == kTiny) return new TinyPacker();
    return DefaultStageTable().makePacker(targetType);
}

// The transforms the tool makes take the stages it runs with.
uint32_t CreateWithTable(const StageTable& stages, MUXORA_HANDLE* handle, const TransformParams* params) {
    ScopedStageTable scoped(stages);
    return ZTL_MUXORA_Create(handle, params);
}

// The library's table with the stand-in family added.
class WithTinyFamily : public ::testing::Test {
protected:
    void SetUp() override {
        // First: its head is a surer sign than the start codes in its payloads.
        probes_.push_back(&kTinyProbe);
        for (const FamilyProbe* const* p = DefaultStageTable().probes; *p != nullptr; ++p) {
            probes_.push_back(*p);
        }
        probes_.push_back(nullptr);
        table_ = StageTable{MakeParser, MakePacker, probes_.data()};
    }

    struct Result {
        int status;
        std::string out, err;
    };
    static Result Muxora(const StageTable& table, std::vector<std::string> args) {
        args.insert(args.begin(), "muxora");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Result r;
        // The C API's transforms take their stages from the same table.
        tool::SetTransformMaker(CreateWithTable);
        r.status = tool::RunMuxora(static_cast<int>(args.size()), argv.data(), table);
        tool::SetTransformMaker(nullptr);
        r.err = ::testing::internal::GetCapturedStderr();
        r.out = ::testing::internal::GetCapturedStdout();
        return r;
    }

    std::vector<const FamilyProbe*> probes_;
    StageTable table_{};
};

// "video 40 (I 2, P 38, B 0), audio 0, private 0, 1.56 s" of a summary.
std::string CountsOf(const std::string& summary) {
    size_t from = summary.find(": video ");
    size_t to = summary.find(';', from);
    return from == std::string::npos || to == std::string::npos ? "<no summary: " + summary + ">"
                                                                : summary.substr(from, to - from);
}

// The "frames:" and "time stamps:" lines of a probe.
std::string FramesOf(const std::string& probe) {
    size_t from = probe.find("frames:");
    size_t to = probe.find("picture:", from);
    return from == std::string::npos ? "<no frames: " + probe + ">" : probe.substr(from, to - from);
}

// H.264 with B frames and G.711 audio, read by the library in file mode.
const std::string kInput = std::string(MUXORA_TEST_DATA_DIR) + "/../../samples/sample.ps";

TEST_F(WithTinyFamily, ConvertCountsItsFramesAsAProgramStreamWould) {
    ScratchPath tiny("out.tiny"), ps("out.ps");
    Result toTiny = Muxora(table_, {"convert", "--quiet", kInput, tiny.str()});
    ASSERT_EQ(toTiny.status, 0) << toTiny.err;
    Result toPs = Muxora(DefaultStageTable(), {"convert", "--quiet", kInput, ps.str()});
    ASSERT_EQ(toPs.status, 0) << toPs.err;
    EXPECT_EQ(CountsOf(toTiny.err), CountsOf(toPs.err)) << toTiny.err << toPs.err;
    EXPECT_NE(toTiny.err.find(" (ps) -> " + tiny.str() + ": video "), std::string::npos) << toTiny.err;
    EXPECT_EQ(ReadWholeFile(tiny.str()).compare(0, 4, "TINY"), 0);
}

TEST_F(WithTinyFamily, ProbeDetectsAndReadsTheFramingBack) {
    ScratchPath tiny("out.tiny");
    ASSERT_EQ(Muxora(table_, {"convert", "--quiet", kInput, tiny.str()}).status, 0);
    Result probe = Muxora(table_, {"probe", tiny.str()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("format: tiny\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("videoCodec 0x0100 (H.264), audioCodec 0x7111"), std::string::npos) << probe.out;
    Result source = Muxora(table_, {"probe", kInput});
    ASSERT_EQ(source.status, 0) << source.err;
    EXPECT_EQ(FramesOf(probe.out), FramesOf(source.out));
    // Forced by name, too.
    EXPECT_EQ(Muxora(table_, {"probe", "--from", "tiny", tiny.str()}).status, 0);
}

// The tiny framing of `frames` (type, time stamp), each with `payload`.
std::string TinyStream(uint16_t videoCodec, uint16_t audioCodec,
                       const std::vector<std::pair<uint32_t, uint32_t>>& frames,
                       const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(kFileHeadSize);
    std::memcpy(out.data(), "TINY", 4);
    PutU16BE(&out[4], videoCodec);
    PutU16BE(&out[6], audioCodec);
    for (const auto& f : frames) {
        uint8_t head[kFrameHeadSize];
        PutU32BE(head, f.first << 24);
        PutU32BE(head + 4, f.second);
        PutU32BE(head + 8, static_cast<uint32_t>(payload.size()));
        out.insert(out.end(), head, head + kFrameHeadSize);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return std::string(out.begin(), out.end());
}

// A program stream takes audio only once an I frame has opened it: the
// audio before it is named as not carried, counted against the source's
// own frames.
TEST_F(WithTinyFamily, AudioBeforeTheFirstIFrameIsNamedAsNotCarried) {
    ScratchPath tiny("in.tiny"), ps("out.ps");
    const std::vector<uint8_t> payload = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x21, 0xFF};
    const std::string stream =
        TinyStream(VC_H264, AC_G711A,
                   {{FRAME_AUDIO, 0}, {FRAME_AUDIO, 40}, {FRAME_I, 80}, {FRAME_AUDIO, 80}, {FRAME_P, 120}},
                   payload);
    FILE* f = std::fopen(tiny.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    Result r = Muxora(table_, {"convert", "--quiet", tiny.str(), ps.str()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountsOf(r.err), ": video 2 (I 1, P 1, B 0), audio 1, private 0, 0.04 s") << r.err;
    EXPECT_NE(r.err.find("\nmuxora: not carried by the ps target: 2 audio frames\n"), std::string::npos) << r.err;
}

TEST_F(WithTinyFamily, NamedInHelpAndUnknownWithoutTheTable) {
    Result help = Muxora(table_, {"convert", "--help"});
    EXPECT_NE(help.out.find("tiny"), std::string::npos) << help.out;
    ScratchPath tiny("out.tiny");
    Result without = Muxora(DefaultStageTable(), {"convert", "--quiet", kInput, tiny.str()});
    EXPECT_NE(without.status, 0);
    EXPECT_NE(without.err.find("cannot tell the target format from " + tiny.str()), std::string::npos)
        << without.err;
    Result from = Muxora(DefaultStageTable(), {"convert", "--from", "tiny", kInput, tiny.str()});
    EXPECT_NE(from.err.find("unknown source format tiny"), std::string::npos) << from.err;
}

}  // namespace
}  // namespace muxora::testing
