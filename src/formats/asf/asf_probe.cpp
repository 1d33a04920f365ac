// What the muxora tool needs of the ASF family: detection by the Header
// Object's GUID, the codecs from the stream properties, and the frames of a
// written file as AsfParser reads them back.
#include <cstring>

#include "core/platform/platform.h"
#include "core/stage_factories.h"
#include "formats/asf/asf_object.h"
#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_parser.h"

namespace muxora {

namespace {

bool SniffAsf(const uint8_t* data, size_t size, SniffResult* out) {
    if (size < asf::kObjectHeaderSize || !asf::SameGuid(data, asf::kHeaderObject)) return false;
    out->header = SniffedHeader(SF_ASF, VC_NONE);
    return true;
}

uint32_t DescribeAsfFile(const char* path, MediaInfoHeader* header) {
    return AsfParser::DescribeFile(path, header);
}

// Counts what the parser hands on.
class CountingPacker final : public TargetPacker {
public:
    explicit CountingPacker(FrameCounts* counts) : counts_(counts) {}
    uint32_t Init() override { return MUXORA_OK; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetMediaInfo(const void*, uint32_t) override { return MUXORA_OK; }
    uint32_t OpenTargetFile(const char*) override { return MUXORA_OK; }
    uint32_t SwitchTargetFile(const char*) override { return MUXORA_OK; }
    uint32_t InputFrame(const uint8_t*, uint32_t, FrameInfo* info) override {
        uint32_t type = info->frameType;
        bool audio = type == FRAME_AUDIO;
        counts_->Count(audio ? OUTPUT_AUDIO : OUTPUT_VIDEO, type == FRAME_I, type == FRAME_P);
        if (!audio || !hasVideo_) counts_->Time(info->timeStamp);
        hasVideo_ = hasVideo_ || !audio;
        return MUXORA_OK;
    }
    uint32_t Stop() override { return MUXORA_OK; }
    uint32_t SetOutputCallback(OutputDataCallback, MUXORA_USER) override { return MUXORA_OK; }
    uint32_t RegisterOutputCallback(OutputDataCallback, MUXORA_USER) override { return MUXORA_OK; }
    uint32_t Start(uint32_t) override { return MUXORA_OK; }
    uint32_t UpdateMediaInfo(const void*) override { return MUXORA_E_SUPPORT; }

private:
    FrameCounts* counts_;
    bool hasVideo_ = false;
};

// The packets tell their frames only with the header's stream numbers: the
// written file is read back whole.
class AsfFrameCounter final : public FrameCounter {
public:
    AsfFrameCounter() : FrameCounter(1000) {}
    void Record(const OutputData&) override {}
    bool CountsLive() const override { return false; }
    bool ReadBack(const char* path, std::string* why) override {
        counts_ = FrameCounts{};
        counts_.ticksPerSecond = 1000;
        CountingPacker counter(&counts_);
        AsfParser parser;
        parser.SetTargetPacker(&counter);
        uint32_t rc = parser.OpenSourceFile(path);
        uint32_t percent = 0;
        while (rc == MUXORA_OK && percent < 100) {
            rc = parser.GetPercent(&percent);
            if (percent < 100) ThreadSleepMs(1);
        }
        parser.Stop();
        if (rc != MUXORA_OK) *why = "it cannot be read as ASF";
        return rc == MUXORA_OK;
    }
};

}  // namespace

const FamilyProbe kAsfProbe = {"asf", SF_ASF, SniffAsf, DescribeAsfFile, /*fileMode=*/true, nullptr,
                               ".asf", /*hasHeader=*/false, nullptr,
                               NewFrameCounter<AsfFrameCounter>, AsfPacker::CarriesAudio, /*fileOnly=*/true,
                               nullptr, nullptr, nullptr,
                               // a device's private frames: no stream for them
                               /*refusedFrameTypes=*/1u << FRAME_PRIVATE};

}  // namespace muxora
