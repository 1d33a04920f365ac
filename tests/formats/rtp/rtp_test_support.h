// Helpers shared by the RTP tests: a callback that keeps every record, and
// builders for frames and packets.
#pragma once

#include <cstdint>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora::testing {

struct Record {
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// Registered as the output callback with the address of the capture as user value.
struct Capture {
    std::vector<Record> records;
    static void Callback(OutputData* out, MUXORA_USER user) {
        auto* self = reinterpret_cast<Capture*>(user);
        self->records.push_back({out->dataType,
                                 std::vector<uint8_t>(out->pData, out->pData + out->dataLength)});
    }
    MUXORA_USER user() { return reinterpret_cast<MUXORA_USER>(this); }
};

inline FrameInfo MakeFrame(uint32_t type, uint32_t timeStampMs) {
    FrameInfo info{};
    info.frameType = type;
    info.timeStamp = timeStampMs;
    info.frameInterval = 40.0f;
    return info;
}

// Bytes b0, b1, ... = seed, seed + 1, ... (mod 256), never a start code.
inline std::vector<uint8_t> Ramp(size_t n, uint8_t seed = 0x10) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(2 + (seed + i) % 250);
    return v;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// An RTP packet with version 2 and SSRC 0x7B.
inline std::vector<uint8_t> RtpPacket(uint32_t pt, bool marker, uint16_t seq, uint32_t ts,
                                      const std::vector<uint8_t>& payload,
                                      uint8_t firstByte = 0x80) {
    std::vector<uint8_t> p = {firstByte,
                              static_cast<uint8_t>((marker ? 0x80 : 0) | pt),
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24),
                              static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts),
                              0, 0, 0, 0x7B};
    Append(p, payload);
    return p;
}

inline uint32_t Be16(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t{v[at]} << 8 | v[at + 1];
}
inline uint32_t Be32(const std::vector<uint8_t>& v, size_t at) {
    return Be16(v, at) << 16 | Be16(v, at + 2);
}

}  // namespace muxora::testing
