#include "formats/ts/ts_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace muxora::testing {

void OutputCapture::Callback(OutputData* output, MUXORA_USER user) {
    auto* self = reinterpret_cast<OutputCapture*>(user);
    self->records.push_back(
        {output->dataType, {output->pData, output->pData + output->dataLength}});
}

std::vector<uint8_t> OutputCapture::Stream() const {
    std::vector<uint8_t> out;
    for (const OutputRecord& r : records) {
        if (r.type != OUTPUT_HEADER) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

FrameInfo MakeFrame(uint32_t type, uint32_t number, uint32_t timeStamp) {
    FrameInfo info;
    std::memset(&info, 0, sizeof info);
    info.frameType = type;
    info.frameNumber = number;
    info.timeStamp = timeStamp;
    info.frameInterval = 40.0f;
    return info;
}

std::vector<uint8_t> Pattern(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

std::vector<PacketView> SplitPackets(const std::vector<uint8_t>& stream) {
    std::vector<PacketView> packets;
    EXPECT_EQ(stream.size() % kTsPacketSize, 0u);
    for (size_t at = 0; at + kTsPacketSize <= stream.size(); at += kTsPacketSize) {
        const uint8_t* p = stream.data() + at;
        if (p[0] != kTsSyncByte) {
            ADD_FAILURE() << "no sync byte at " << at;
            break;
        }
        PacketView v;
        v.header = ReadTsPacketHeader(p);
        size_t payload = 4;
        if (v.header.adaptationControl & 2) {
            v.hasAdaptation = true;
            uint32_t length = p[4];
            EXPECT_LE(length, 183u) << "packet at " << at;
            if (length > 183) length = 183;
            v.adaptation.assign(p + 5, p + 5 + length);
            payload = 5 + length;
        }
        if (v.header.adaptationControl & 1) v.payload.assign(p + payload, p + kTsPacketSize);
        packets.push_back(std::move(v));
    }
    return packets;
}

std::vector<PesView> CollectPes(const std::vector<PacketView>& packets) {
    std::vector<PesView> done;
    std::map<uint32_t, PesView> open;
    auto close = [&](uint32_t pid) {
        auto it = open.find(pid);
        if (it == open.end()) return;
        PesView& pes = it->second;
        EXPECT_TRUE(ReadPesHeader(pes.bytes.data(), static_cast<uint32_t>(pes.bytes.size()),
                                  &pes.info));
        done.push_back(std::move(pes));
        open.erase(it);
    };
    for (const PacketView& p : packets) {
        const uint32_t pid = p.header.pid;
        if (pid == kTsPatPid || pid == kTsPmtPid) continue;
        if (p.header.unitStart) {
            close(pid);
            open[pid].pid = pid;
        }
        auto it = open.find(pid);
        if (it == open.end()) continue;
        it->second.bytes.insert(it->second.bytes.end(), p.payload.begin(), p.payload.end());
    }
    while (!open.empty()) close(open.begin()->first);
    return done;
}

}  // namespace muxora::testing
