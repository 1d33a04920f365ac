// Helpers shared by the RTP tests: a callback that keeps every record, and
// builders for frames and packets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZTLMuxora.h"
#include "support/test_files.h"

namespace muxora::testing::rtptest {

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
    // resize and copy rather than insert: g++ 12 at -O3 sees a false bound in insert.
    size_t at = to.size();
    to.resize(at + from.size());
    if (!from.empty()) std::memcpy(to.data() + at, from.data(), from.size());
}

// An RTP packet with version 2 and SSRC 0x7B.
inline std::vector<uint8_t> RtpPacket(uint32_t pt, bool marker, uint16_t seq, uint32_t ts,
                                      const std::vector<uint8_t>& payload,
                                      uint8_t firstByte = 0x80) {
    std::vector<uint8_t> p(12 + payload.size());
    p[0] = firstByte;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    p[11] = 0x7B;  // SSRC
    std::copy(payload.begin(), payload.end(), p.begin() + 12);
    return p;
}

inline uint32_t Be16(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t{v[at]} << 8 | v[at + 1];
}
inline uint32_t Be32(const std::vector<uint8_t>& v, size_t at) {
    return Be16(v, at) << 16 | Be16(v, at + 2);
}

}  // namespace muxora::testing::rtptest

#include <fstream>
#include <iterator>
#include <string>

namespace muxora::testing::rtptest {

inline std::vector<uint8_t> ReadRtpData(const std::string& name) { return ReadTestData("rtp/" + name); }

// NAL units of an Annex B stream, without their start codes (either length).
inline std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        if (k + 1 < starts.size() && end > starts[k] && s[end - 1] == 0) --end;
        units.emplace_back(s.begin() + starts[k], s.begin() + end);
    }
    return units;
}

// Access units: a new one begins at an SPS, or at a slice after a slice.
inline std::vector<std::vector<std::vector<uint8_t>>> AccessUnits(const std::vector<uint8_t>& s) {
    std::vector<std::vector<std::vector<uint8_t>>> out;
    bool lastWasSlice = true;
    for (auto& unit : NalUnits(s)) {
        uint32_t type = unit[0] & 0x1F;
        bool slice = type == 1 || type == 5;
        if (((type == 7 || slice) && lastWasSlice) || out.empty()) out.emplace_back();
        out.back().push_back(unit);
        lastWasSlice = slice;
    }
    return out;
}

// Units joined with four-byte start codes; SEI and delimiters left out when asked.
inline std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units,
                                   bool withoutSei = false) {
    std::vector<uint8_t> out;
    for (const auto& u : units) {
        uint32_t type = u[0] & 0x1F;
        if (withoutSei && (type == 6 || type == 9)) continue;
        Append(out, {0, 0, 0, 1});
        Append(out, u);
    }
    return out;
}

inline bool HasIdr(const std::vector<std::vector<uint8_t>>& units) {
    for (const auto& u : units) {
        if ((u[0] & 0x1F) == 5) return true;
    }
    return false;
}

}  // namespace muxora::testing::rtptest
