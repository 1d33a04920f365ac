// The parser under test connected to a recording packer, with packet
// builders for the parser tests.
#pragma once

#include <gtest/gtest.h>

#include "formats/rtp/rtp_packer.h"
#include "formats/rtp/rtp_parser.h"
#include "formats/rtp/rtp_test_support.h"
#include "support/test_stages.h"

namespace muxora::testing::rtptest {

constexpr uint32_t kTs40 = 40 * 90;  // 40 ms at 90 kHz

class RtpParserTest : public ::testing::Test {
protected:
    void Open(uint32_t videoCodec, uint32_t audioCodec = AC_NONE, uint32_t sampleRate = 8000) {
        ASSERT_EQ(parser.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_RTP, videoCodec, audioCodec);
        header[16] = static_cast<uint8_t>(sampleRate);
        header[17] = static_cast<uint8_t>(sampleRate >> 8);
        header[18] = static_cast<uint8_t>(sampleRate >> 16);
        ASSERT_EQ(parser.SetMediaInfo(header.data(), SF_PS), MUXORA_OK);
        parser.SetTargetPacker(&sink);
        sink.Start(STAGE_RUNNING);
        ASSERT_EQ(parser.Start(STAGE_RUNNING), MUXORA_OK);
    }
    uint32_t Feed(const std::vector<uint8_t>& packet) {
        return parser.InputData(INPUT_STREAM, packet.data(), static_cast<uint32_t>(packet.size()));
    }
    // A video packet with the next sequence number.
    uint32_t Video(uint32_t ts, bool marker, const std::vector<uint8_t>& payload,
                   uint32_t pt = 96) {
        return Feed(RtpPacket(pt, marker, sequence++, ts, payload));
    }
    // The descriptor packets the packer writes before an I frame.
    void FeedDescriptors(const FrameInfo& info) {
        RtpPacker packer;
        Capture capture;
        packer.Init();
        auto header = MakeMediaInfo(SF_PS, VC_MPEG4);
        packer.SetMediaInfo(header.data(), 1400);
        packer.RegisterOutputCallback(&Capture::Callback, capture.user());
        packer.Start(STAGE_RUNNING);
        FrameInfo copy = info;
        uint8_t byte = 0;
        ASSERT_EQ(packer.InputFrame(&byte, 1, &copy), MUXORA_OK);
        ASSERT_EQ(Feed(capture.records[1].bytes), MUXORA_OK);
        ASSERT_EQ(Feed(capture.records[2].bytes), MUXORA_OK);
    }

    RtpParser parser;
    RecordingPacker sink;
    uint16_t sequence = 0;
};

// A fresh parser connected to a recording packer, for table cases that
// each need their own.
struct ConnectedParser {
    explicit ConnectedParser(const std::vector<uint8_t>& header) {
        EXPECT_EQ(parser.Init(), MUXORA_OK);
        parser.SetMediaInfo(header.data(), SF_PS);
        parser.SetTargetPacker(&sink);
        sink.Start(STAGE_RUNNING);
        parser.Start(STAGE_RUNNING);
    }
    RecordingPacker sink;  // outlives the parser
    RtpParser parser;
};

inline std::vector<uint8_t> Nal(uint8_t header, size_t size) {
    std::vector<uint8_t> nal = Ramp(size, header);
    nal[0] = header;
    return nal;
}

// The fixture's first access unit: SPS, PPS, SEI and an IDR slice.
struct Cif {
    std::vector<std::vector<std::vector<uint8_t>>> units = AccessUnits(ReadRtpData("cif_main.h264"));
    const std::vector<uint8_t>& sps() const { return units[0][0]; }
    const std::vector<uint8_t>& pps() const { return units[0][1]; }
    const std::vector<uint8_t>& idr() const { return units[0][3]; }
    const std::vector<uint8_t>& p1() const { return units[1][0]; }
};

}  // namespace muxora::testing::rtptest
