// Runs a source stage against the recording packer: builds, starts, feeds
// pieces of a chosen size, stops.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/stage.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::estest {

using testing::MakeMediaInfo;
using testing::RecordedFrame;
using testing::RecordingPacker;

class SourceHarness {
public:
    explicit SourceHarness(SourceParser* source, uint32_t systemFormat = SF_ELEMENTARY,
                           uint32_t videoCodec = VC_H264)
        : source_(source) {
        EXPECT_EQ(source_->Init(), MUXORA_OK);
        std::vector<uint8_t> header = MakeMediaInfo(systemFormat, videoCodec);
        EXPECT_EQ(source_->SetMediaInfo(header.data(), SF_PS), MUXORA_OK);
        EXPECT_EQ(source_->SetTargetPacker(&packer), MUXORA_OK);
        packer.Start(0);
        EXPECT_EQ(source_->Start(0), MUXORA_OK);
    }
    ~SourceHarness() {
        source_->SetTargetPacker(nullptr);
        source_->Release();
    }

    SourceParser& source() { return *source_; }

    // Feeds INPUT_STREAM pieces of `piece` bytes (0: all at once); returns
    // the first result that is not MUXORA_OK, else MUXORA_OK.
    uint32_t Feed(const std::vector<uint8_t>& bytes, size_t piece = 0, uint32_t type = INPUT_STREAM) {
        uint32_t first = MUXORA_OK;
        if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
        for (size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty()); at += piece) {
            size_t n = std::min(piece, bytes.size() - at);
            uint32_t r = source_->InputData(type, bytes.data() + at, static_cast<uint32_t>(n));
            if (first == MUXORA_OK) first = r;
            if (bytes.empty()) break;
        }
        return first;
    }

    RecordingPacker packer;

private:
    std::unique_ptr<SourceParser> source_;
};

inline std::vector<uint8_t> ReadEsData(const std::string& name) {
    return testing::ReadTestData("es/" + name);
}

struct ListedPicture {
    size_t offset, size;
    uint32_t frameType;
};

// The pictures of a fixture as its ".frames" list gives them: lines of
// "offset,size,type" as ffprobe wrote them.
inline std::vector<ListedPicture> ReadFrameList(const std::string& name) {
    std::ifstream in(std::string(MUXORA_TEST_DATA_DIR) + "/es/" + name + ".frames");
    std::vector<ListedPicture> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t offset = 0, size = 0;
        char type = 0;
        if (std::sscanf(line.c_str(), "%zu,%zu,%c", &offset, &size, &type) != 3) continue;
        uint32_t frameType = type == 'I' ? FRAME_I : type == 'P' ? FRAME_P : type == 'B' ? FRAME_B : 0;
        out.push_back({offset, size, frameType});
    }
    return out;
}

// All frame bytes the packer received, one after another.
inline std::vector<uint8_t> Joined(const RecordingPacker& packer) {
    std::vector<uint8_t> out;
    for (const RecordedFrame& f : packer.frames) out.insert(out.end(), f.data.begin(), f.data.end());
    return out;
}

}  // namespace muxora::estest
