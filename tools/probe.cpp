// muxora probe: runs the source's parser into a packer that only counts,
// and prints what the stream holds.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "commands.h"
#include "core/stage.h"
#include "core/stage_table.h"
#include "detect.h"
#include "tool_common.h"

namespace muxora::tool {

namespace {

class CountingPacker final : public TargetPacker {
public:
    uint32_t Init() override { return MUXORA_OK; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetMediaInfo(const void*, uint32_t) override { return MUXORA_OK; }
    uint32_t OpenTargetFile(const char*) override { return MUXORA_E_SUPPORT; }
    uint32_t SwitchTargetFile(const char*) override { return MUXORA_E_SUPPORT; }
    uint32_t InputFrame(const uint8_t*, uint32_t length, FrameInfo* info) override {
        if (info == nullptr) return MUXORA_E_PARA;
        uint32_t type = info->frameType <= FRAME_PRIVATE ? info->frameType : 0;
        ++counts[type];
        bytes += length;
        if (type >= FRAME_I && type <= FRAME_B) {
            if (!haveVideo) firstVideo = *info;
            haveVideo = true;
            lastVideo = *info;
        }
        if (!haveAny) firstTime = info->timeStamp;
        haveAny = true;
        lastTime = info->timeStamp;
        return MUXORA_OK;
    }
    uint32_t Stop() override { return MUXORA_OK; }
    uint32_t SetOutputCallback(OutputDataCallback, MUXORA_USER) override { return MUXORA_OK; }
    uint32_t RegisterOutputCallback(OutputDataCallback, MUXORA_USER) override { return MUXORA_OK; }
    uint32_t Start(uint32_t) override { return MUXORA_OK; }
    uint32_t UpdateMediaInfo(const void*) override { return MUXORA_OK; }

    uint64_t counts[6] = {};
    uint64_t bytes = 0;
    bool haveVideo = false, haveAny = false;
    FrameInfo firstVideo{}, lastVideo{};
    uint32_t firstTime = 0, lastTime = 0;
};

uint32_t ToParser(void* user, const uint8_t* unit, uint32_t length) {
    return static_cast<SourceParser*>(user)->InputData(INPUT_STREAM, unit, length);
}

// The library reads the source itself; waits for 100 percent.
uint32_t ReadInFileMode(SourceParser& parser, const std::string& path) {
    uint32_t rc = parser.OpenSourceFile(path.c_str());
    if (rc != MUXORA_OK) return rc;
    for (uint32_t percent = 0; percent < 100;) {
        rc = parser.GetPercent(&percent);
        if (rc != MUXORA_OK) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return MUXORA_OK;
}

uint32_t Feed(SourceParser& parser, const std::string& path, const Detection& d) {
    if (d.fileMode) return ReadInFileMode(parser, path);
    if (d.source != nullptr && d.source->forEachUnit != nullptr) {
        uint64_t bytesIn = 0;
        return d.source->forEachUnit(path.c_str(), d.streamOffset, &bytesIn, ToParser, &parser);
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return MUXORA_E_FILE;
    std::fseek(in, d.streamOffset, SEEK_SET);
    std::vector<uint8_t> piece(1 << 20);
    uint32_t rc = MUXORA_OK;
    while (rc == MUXORA_OK) {
        size_t n = std::fread(piece.data(), 1, piece.size(), in);
        if (n == 0) break;
        rc = parser.InputData(INPUT_STREAM, piece.data(), static_cast<uint32_t>(n));
    }
    std::fclose(in);
    return rc;
}

void PrintHeader(const MediaInfoHeader& h) {
    std::printf("source header: systemFormat %u (%s), videoCodec 0x%04X (%s), audioCodec 0x%04X (%s)",
                h.systemFormat, FormatName(h.systemFormat), h.videoCodec, VideoCodecName(h.videoCodec),
                h.audioCodec, AudioCodecName(h.audioCodec));
    if (h.audioCodec != AC_NONE) {
        std::printf(", %u channel(s), %u bits, %u Hz, %u bit/s", h.audioChannels,
                    h.audioBitsPerSample, h.audioSampleRate, h.audioBitRate);
    }
    std::printf("\n");
}

void PrintFrames(const CountingPacker& c) {
    std::printf("frames: I %llu, P %llu, B %llu, audio %llu, private %llu (%llu bytes)\n",
                static_cast<unsigned long long>(c.counts[FRAME_I]),
                static_cast<unsigned long long>(c.counts[FRAME_P]),
                static_cast<unsigned long long>(c.counts[FRAME_B]),
                static_cast<unsigned long long>(c.counts[FRAME_AUDIO]),
                static_cast<unsigned long long>(c.counts[FRAME_PRIVATE]),
                static_cast<unsigned long long>(c.bytes));
    if (c.haveAny) std::printf("time stamps: first %u ms, last %u ms\n", c.firstTime, c.lastTime);
    if (!c.haveVideo) return;
    const FrameInfo& f = c.firstVideo;
    std::printf("picture: %ux%u%s, interval %.1f ms\n", f.width, f.height,
                f.interlaced ? " interlaced" : "", static_cast<double>(f.frameInterval));
    if (f.month >= 1 && f.month <= 12 && f.day != 0) {
        std::printf("first frame at: %04u-%02u-%02u %02u:%02u:%02u.%03u\n", f.year, f.month, f.day,
                    f.hour, f.minute, f.second, f.millisecond);
    } else {
        std::printf("first frame at: no absolute time in the stream\n");
    }
}

}  // namespace

int RunProbe(const std::string& input, const std::string& from, const StageTable& stages) {
    std::vector<uint8_t> head;
    if (!ReadHead(input, kSniffBytes, &head)) return Fail("cannot read " + input);
    Detection d;
    std::string why;
    if (!Detect(stages.probes, head, from, &d, &why, input)) return Fail(input + ": " + why);
    std::printf("input: %s\nformat: %s\n40-byte header at the start: %s\n", input.c_str(),
                d.format.c_str(), d.leadingHeader ? "yes" : "no");
    PrintHeader(d.header);
    SourceParser* parser = stages.makeParser(d.header.systemFormat, d.header.videoCodec);
    if (parser == nullptr) return Fail(input + ": no parser for " + d.format + ": " + ResultName(MUXORA_E_SUPPORT));
    CountingPacker counter;
    uint32_t rc = parser->Init();
    if (rc == MUXORA_OK) rc = parser->SetMediaInfo(&d.header, SF_PS);
    if (rc == MUXORA_OK) {
        parser->SetTargetPacker(&counter);
        parser->Start(STAGE_RUNNING);
        rc = Feed(*parser, input, d);
        parser->Stop();
        parser->SetTargetPacker(nullptr);
    }
    delete parser;
    if (rc != MUXORA_OK) return Fail("cannot read " + input + ": " + ResultName(rc));
    PrintFrames(counter);
    if (!counter.haveAny && !d.note.empty()) std::printf("note: %s\n", d.note.c_str());
    return 0;
}

}  // namespace muxora::tool
