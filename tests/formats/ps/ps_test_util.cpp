/*
 * Builds and takes apart program streams in memory so that tests can compare what goes into the
 * packer and parser with what comes out. Fixture loaders and frame-info builders supply the input,
 * the packer's output callback gathers records in a Capture, and the joined bytes can then be
 * walked packet by packet or pushed through the parser into a recording packer. Loaders and
 * walkers stop quietly at the first malformed or cut-off unit, so a damaged stream shows up as a
 * short result, not as an error.
 */
#include "formats/ps/ps_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/ps/ps_packer.h"
#include "formats/ps/ps_parser.h"
#include "support/test_files.h"

namespace muxora::testing {

// `user` must be the value Capture::user() gave, since it is cast straight back. The bytes are
// copied, so a record stays valid after the packer reuses its buffer.
void Capture::Callback(OutputData* out, MUXORA_USER user) {
    auto* self = reinterpret_cast<Capture*>(user);
    self->records.push_back({out->dataType, {out->pData, out->pData + out->dataLength}});
}

std::vector<uint8_t> Capture::Stream() const {
    std::vector<uint8_t> all;
    for (const OutputRecord& r : records) {
        if (r.type != OUTPUT_HEADER) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    }
    return all;
}

FrameInfo VideoFrameInfo(uint32_t type, uint32_t number, uint32_t timeStampMs) {
    FrameInfo f{};
    f.frameType = type;
    f.frameNumber = number;
    f.timeStamp = timeStampMs;
    f.width = 704;
    f.height = 576;
    f.descriptorVersion = 2;
    f.companyMark = 0x515A;
    f.privateByte = 0x5A;
    f.videoAttribute = 1;
    f.frameInterval = 40.0f;
    // Every video frame gets this same clock time, whatever its time stamp. It lies 1001 ms before
    // a leap day ends, so adding that much must roll over to 1 March.
    f.year = 2024;
    f.month = 2;
    f.day = 29;
    f.hour = 23;
    f.minute = 59;
    f.second = 58;
    f.millisecond = 999;
    return f;
}

FrameInfo AudioFrameInfo(uint32_t timeStampMs) {
    FrameInfo f{};
    f.frameType = FRAME_AUDIO;
    f.frameNumber = 0xFFFFFFFFu;
    f.timeStamp = timeStampMs;
    f.frameInterval = 40.0f;
    return f;
}

std::vector<PesPacket> WalkPesPackets(const std::vector<uint8_t>& s) {
    std::vector<PesPacket> out;
    size_t pos = 0;
    while (pos + 6 <= s.size() && s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1) {
        uint8_t id = s[pos + 3];
        if (id == 0xBA) {
            if (pos + 14 > s.size()) break;
            // A pack header is 14 bytes plus the stuffing counted in the low three bits of byte
            // 13: 0xFE there gives 14 + 6 = 20.
            pos += 14 + (s[pos + 13] & 7);
            continue;
        }
        // The 16-bit length field counts the bytes after itself, hence the 6: 0x01 0x40 gives 6 +
        // 320 = 326.
        size_t length = 6 + (size_t{s[pos + 4]} << 8 | s[pos + 5]);
        if (pos + length > s.size()) break;
        if (id == 0xBD || id == 0xBF || id == 0xC0 || id == 0xE0) {
            // Byte 8 counts the optional header bytes that follow it. With 5 there the payload
            // starts at offset 14 and the last header byte is at 13; with 0 the last header byte
            // is byte 8 itself.
            uint32_t header = 9 + s[pos + 8];
            out.push_back({pos, id, static_cast<uint32_t>(length), header,
                           s[pos + header - 1], (s[pos + 7] & 0x80) != 0});
        }
        pos += length;
    }
    return out;
}

std::vector<RecordedFrame> ParseProgramStream(const std::vector<uint8_t>& stream, const MediaInfoHeader& header,
                                              uint32_t targetType) {
    RecordingPacker recorder;
    PsParser parser;
    EXPECT_EQ(parser.Init(), MUXORA_OK);
    EXPECT_EQ(parser.SetMediaInfo(&header, targetType), MUXORA_OK);
    parser.SetTargetPacker(&recorder);
    recorder.Start(0);
    parser.Start(0);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, stream.data(), static_cast<uint32_t>(stream.size())),
              MUXORA_OK);
    // Frames are read only after Stop, so any the parser hands on while stopping are included.
    parser.Stop();
    return recorder.frames;
}

MediaInfoHeader PsTestHeader(uint32_t videoCodec, uint32_t audioCodec) {
    MediaInfoHeader h = {};
    std::memcpy(h.magic, "IMZQ", 4);
    h.systemFormat = SF_PS;
    h.videoCodec = static_cast<uint16_t>(videoCodec);
    h.audioCodec = static_cast<uint16_t>(audioCodec);
    h.audioChannels = 1;
    // Every codec but AAC, AC_NONE included, gets the G.711 figures: 8 bits × 8000 Hz × 1 channel
    // = 64000 bit/s.
    h.audioBitsPerSample = audioCodec == AC_AAC ? 16 : 8;
    h.audioSampleRate = 8000;
    h.audioBitRate = audioCodec == AC_AAC ? 32000 : 64000;
    return h;
}

std::vector<uint8_t> PackProgramStream(const MediaInfoHeader& header,
                                       const std::vector<InputFrameRecord>& frames,
                                       uint32_t packSize) {
    PsPacker packer;
    Capture capture;
    EXPECT_EQ(packer.Init(), MUXORA_OK);
    EXPECT_EQ(packer.SetMediaInfo(&header, packSize), MUXORA_OK);
    packer.RegisterOutputCallback(&Capture::Callback, capture.user());
    packer.Start(0);
    for (const InputFrameRecord& f : frames) {
        // InputFrame takes a pointer to a non-const FrameInfo, so it gets a copy and the caller's
        // records stay untouched.
        FrameInfo info = f.info;
        EXPECT_EQ(packer.InputFrame(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), &info),
                  MUXORA_OK);
    }
    return capture.Stream();
}

std::string FixturePath(const std::string& name) {
    return std::string(MUXORA_TEST_DATA_DIR) + "/ps/" + name;
}

std::vector<AccessUnit> LoadAccessUnits(const std::string& name) {
    std::vector<uint8_t> es = ReadTestData("ps/" + name + ".264");
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 9) {
            // A zero before 00 00 01 belongs to a four-byte start code, so the unit begins one
            // byte earlier. Bytes ahead of the first delimiter are in no unit.
            starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<AccessUnit> units;
    std::vector<uint8_t> listBytes = ReadTestData("ps/" + name + ".frames");
    std::istringstream list(std::string(listBytes.begin(), listBytes.end()));
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        std::string line;
        std::getline(list, line);
        // List lines pair with units by order: "P 3" gives FRAME_P at presentation index 3. A
        // missing line gives type 0 and index 0.
        uint32_t type = line.empty() ? 0 : line[0] == 'I' ? FRAME_I : line[0] == 'P' ? FRAME_P : FRAME_B;
        uint32_t index = line.size() > 2 ? static_cast<uint32_t>(std::stoul(line.substr(2))) : 0;
        units.push_back({std::vector<uint8_t>(es.begin() + starts[k], es.begin() + end), type, index});
    }
    return units;
}

std::vector<std::vector<uint8_t>> LoadAdtsFrames(const std::string& name) {
    std::vector<uint8_t> s = ReadTestData("ps/" + name);
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    while (pos + 7 <= s.size() && s[pos] == 0xFF && (s[pos + 1] & 0xF0) == 0xF0) {
        // The 13-bit frame length includes the header. Bytes 0x80, 0x2A, 0x7F give 0 + 336 + 3 =
        // 339, which leaves 332 bytes after the 7-byte header.
        size_t length = (size_t{s[pos + 3]} & 3) << 11 | size_t{s[pos + 4]} << 3 | s[pos + 5] >> 5;
        // A length below 7 would turn the copied range backwards, and 0 would keep the loop in
        // place for ever.
        if (length < 7 || pos + length > s.size()) break;
        frames.emplace_back(s.begin() + pos + 7, s.begin() + pos + length);
        pos += length;
    }
    return frames;
}

// The same seed gives the same bytes, and a shorter pattern is the start of a longer one. A
// replaced byte does not alter `x`, so later values do not shift.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
        // keep the pattern free of start codes
        if (i >= 2 && v[i] <= 1 && v[i - 1] == 0 && v[i - 2] == 0) v[i] = 0x55;
    }
    return v;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::string bytes = ReadWholeFile(path);
    // ReadWholeFile's marker text becomes an empty result, as does a file holding exactly that
    // text.
    if (bytes == "<missing>") return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The process id keeps test processes running side by side apart; within one process the same name
// gives the same path.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "muxora_" + std::to_string(getpid()) + "_" + name;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace muxora::testing
