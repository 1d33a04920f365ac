// Mutated streams through the exported interface: small valid streams made
// by our own packers and the foreign fixtures, damaged by seeded mutations,
// fed to every parser that takes them with every target packer, in stream
// mode (random piece sizes, one packet per call for RTP) and in file mode.
// Whatever the bytes, every call answers with one of the result codes, every
// record handed out is readable and of a known type, and a file-mode run
// ends. The sanitizer builds catch what a plain run cannot see.
//
// MUXORA_MUTATION_ROUNDS=<n> multiplies the mutants per source for a long
// manual run; MUXORA_MUTATION_SEED=<n> moves the seeds.
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "core/platform/platform.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<Bytes>;

bool KnownResult(uint32_t rc) { return rc == MUXORA_OK || (rc >= MUXORA_E_HANDLE && rc <= MUXORA_E_FILE); }

// ---- Output capture -----------------------------------------------------

struct Capture {
    bool keep = false;  // keep the records (source making) or only read them
    Packets records;
    uint32_t checksum = 0;
    uint64_t bytes = 0;
    int badRecords = 0;
};

void Collect(OutputData* out, MUXORA_USER user) {
    auto* c = reinterpret_cast<Capture*>(user);
    if (out == nullptr || out->dataType > OUTPUT_PRIVATE ||  // OUTPUT_ANY from the MP4 packer
        (out->dataLength != 0 && out->pData == nullptr)) {
        ++c->badRecords;
        return;
    }
    // Every byte is read, so a record pointing outside its buffer shows.
    for (uint32_t i = 0; i < out->dataLength; ++i) c->checksum = c->checksum * 31 + out->pData[i];
    c->bytes += out->dataLength;
    if (c->keep && out->dataType != OUTPUT_HEADER) {
        c->records.emplace_back(out->pData, out->pData + out->dataLength);
    }
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
}

// ---- Valid sources made by our packers ------------------------------------

// The first `frames` access units of the H.264 fixture (its .frames list
// gives the offsets) with a 160-byte G.711 frame after each.
struct EsInput {
    Bytes video;
    std::vector<size_t> cuts;  // end of each access unit
};

EsInput H264Frames(size_t frames) {
    EsInput in;
    in.video = ReadTestData("es/h264_baseline.264");
    const std::string list = ReadWholeFile(std::string(MUXORA_TEST_DATA_DIR) + "/es/h264_baseline.264.frames");
    size_t pos = 0;
    while (pos < list.size() && in.cuts.size() < frames) {
        size_t comma = list.find(',', pos);
        size_t second = list.find(',', comma + 1);
        if (comma == std::string::npos || second == std::string::npos) break;
        size_t offset = std::stoul(list.substr(pos, comma - pos));
        size_t length = std::stoul(list.substr(comma + 1, second - comma - 1));
        in.cuts.push_back(offset + length);
        pos = list.find('\n', second);
        if (pos == std::string::npos) break;
        ++pos;
    }
    if (!in.cuts.empty()) in.video.resize(in.cuts.back());
    return in;
}

// Converts the fixture frames into `target`; the records (RTP: one packet
// each) come back, MP4 through the target file `mp4Path`.
Packets MakeSource(uint32_t target, const char* mp4Path) {
    const EsInput in = H264Frames(12);
    const Bytes header = MakeMediaInfo(SF_ELEMENTARY, VC_H264, AC_G711A);
    const TransformParams params{header.data(), 40, target, 0};
    MUXORA_HANDLE h = nullptr;
    Capture capture;
    capture.keep = true;
    EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    if (h == nullptr) return {};
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(h, Collect, reinterpret_cast<MUXORA_USER>(&capture)),
              MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(h, nullptr, mp4Path), MUXORA_OK);
    Bytes audio(160);
    size_t from = 0;
    for (size_t i = 0; i < in.cuts.size(); ++i) {
        EXPECT_EQ(ZTL_MUXORA_InputData(h, INPUT_STREAM, in.video.data() + from,
                                       static_cast<uint32_t>(in.cuts[i] - from)),
                  MUXORA_OK);
        for (size_t k = 0; k < audio.size(); ++k) audio[k] = static_cast<uint8_t>(0xD5 ^ (i * 7 + k));
        EXPECT_EQ(ZTL_MUXORA_InputData(h, INPUT_AUDIO_FRAME, audio.data(), 160), MUXORA_OK);
        from = in.cuts[i];
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
    if (mp4Path != nullptr) {
        const std::string file = ReadWholeFile(mp4Path);
        return {Bytes(file.begin(), file.end())};
    }
    return capture.records;
}

Bytes Concatenate(const Packets& records) {
    Bytes all;
    for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// ---- Mutations -------------------------------------------------------------

enum class Mutation { kBitFlips, kByteRun, kTruncate, kDuplicate, kDelete, kStartCode, kSyncByte, kLength };
constexpr Mutation kMutations[] = {Mutation::kBitFlips, Mutation::kByteRun,   Mutation::kTruncate,
                                   Mutation::kDuplicate, Mutation::kDelete,   Mutation::kStartCode,
                                   Mutation::kSyncByte,  Mutation::kLength};

// Codes that start the structures the parsers look for: pack, system and
// map headers, PES streams, MPEG-2 and MPEG-4 headers, H.264 NAL headers.
constexpr uint8_t kStartCodeIds[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xE0, 0xB3, 0xB5,
                                     0xB6, 0xB8, 0x00, 0x20, 0xB0, 0x09, 0x65, 0x67, 0x68, 0x41};
constexpr uint32_t kExtremes[] = {0x00000000, 0x00000001, 0x00000008, 0x0000FFFF,
                                  0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};

class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

    // One to four mutations of the given kinds at random places.
    void Mutate(Bytes* b) {
        const uint32_t count = Below(8) == 0 ? 1 + Below(16) : 1 + Below(4);
        for (uint32_t i = 0; i < count && !b->empty(); ++i) Apply(kMutations[Below(8)], b);
    }

    void Apply(Mutation m, Bytes* b) {
        const uint32_t size = static_cast<uint32_t>(b->size());
        const uint32_t at = Below(size);
        const uint32_t span = 1 + Below(std::min<uint32_t>(size - at, Below(4) == 0 ? 4096 : 64));
        switch (m) {
            case Mutation::kBitFlips:
                for (uint32_t k = 0, n = 1 + Below(16); k < n; ++k) (*b)[Below(size)] ^= 1u << Below(8);
                break;
            case Mutation::kByteRun: {
                const uint32_t pick = Below(3);
                for (uint32_t k = 0; k < span; ++k) {
                    (*b)[at + k] = pick == 0 ? 0x00 : pick == 1 ? 0xFF : static_cast<uint8_t>(rng_());
                }
                break;
            }
            case Mutation::kTruncate: b->resize(at); break;
            case Mutation::kDuplicate: {
                Bytes copy(b->begin() + at, b->begin() + at + span);
                b->insert(b->begin() + Below(size), copy.begin(), copy.end());
                break;
            }
            case Mutation::kDelete: b->erase(b->begin() + at, b->begin() + at + span); break;
            case Mutation::kStartCode: {
                const uint8_t code[4] = {0, 0, 1, kStartCodeIds[Below(sizeof kStartCodeIds)]};
                b->insert(b->begin() + at, code, code + 4);
                break;
            }
            case Mutation::kSyncByte:
                // A transport packet's sync byte where it is not one, or one
                // removed where a packet begins.
                if (Below(2) == 0) {
                    (*b)[at] = 0x47;
                } else {
                    (*b)[(at / 188) * 188] ^= 0x47;
                }
                break;
            case Mutation::kLength: SetLength(b, at); break;
        }
    }

private:
    // An extreme value where a length is likely: the PES length behind a
    // start code, the size in front of a box type, or anywhere.
    void SetLength(Bytes* b, uint32_t at) {
        const uint32_t size = static_cast<uint32_t>(b->size());
        uint32_t field = at;
        bool wide = Below(2) == 0;
        for (uint32_t p = at; p + 8 <= size && p < at + 4096; ++p) {
            const uint8_t* q = b->data() + p;
            if (q[0] == 0 && q[1] == 0 && q[2] == 1 && Below(2) == 0) {
                field = p + 4;
                wide = false;
                break;
            }
            if (p >= 4 && IsBoxType(q) && Below(2) == 0) {
                field = p - 4;
                wide = true;
                break;
            }
        }
        const uint32_t value = kExtremes[Below(sizeof kExtremes / sizeof kExtremes[0])];
        const uint32_t width = wide ? 4 : 2;
        for (uint32_t k = 0; k < width && field + k < size; ++k) {
            (*b)[field + k] = static_cast<uint8_t>(value >> (8 * (width - 1 - k)));
        }
    }

    static bool IsBoxType(const uint8_t* q) {
        for (int k = 0; k < 4; ++k) {
            if (!((q[k] >= 'a' && q[k] <= 'z') || (q[k] >= '0' && q[k] <= '9'))) return false;
        }
        return true;
    }

    std::mt19937 rng_;
};

// Packet lists: some packets mutated, some dropped, repeated or swapped.
Packets MutatePackets(Packets packets, Mutator* m) {
    const uint32_t changes = 1 + m->Below(6);
    for (uint32_t i = 0; i < changes && !packets.empty(); ++i) {
        const uint32_t at = m->Below(static_cast<uint32_t>(packets.size()));
        switch (m->Below(4)) {
            case 0: packets.erase(packets.begin() + at); break;
            case 1: packets.insert(packets.begin() + m->Below(static_cast<uint32_t>(packets.size())),
                                   packets[at]); break;
            case 2: std::swap(packets[at], packets[m->Below(static_cast<uint32_t>(packets.size()))]); break;
            default: m->Mutate(&packets[at]); break;
        }
    }
    return packets;
}

// ---- Running one mutant ------------------------------------------------------

struct Source {
    std::string name;
    uint32_t systemFormat;
    uint32_t videoCodec;
    uint32_t audioCodec;
    bool packets;     // RTP: one packet per call
    bool streamMode;  // takes InputData pieces
    bool fileMode;    // takes a source file
    Packets data;     // one element unless `packets`
    // Audio channels, bits, sample rate and bit rate of the header when set.
    bool audioFields = false;
    uint8_t channels = 0, bits = 0;
    uint32_t sampleRate = 0, bitRate = 0;
};

constexpr uint32_t kTargets[] = {SF_PS, SF_TS, SF_RTP, SF_MP4};

struct MutantRun {
    const Source* source;
    uint32_t target;
    uint32_t seed;
    std::string what;  // how the failure is reported
};

// A transform for the source with `target`, its capture registered; null
// when the pair is not supported (MPEG-2 video into MP4).
MUXORA_HANDLE Open(const MutantRun& run, Capture* capture) {
    const Source& s = *run.source;
    Bytes header = MakeMediaInfo(s.systemFormat, s.videoCodec, s.audioCodec);
    if (s.audioFields) {
        header[14] = s.channels;
        header[15] = s.bits;
        PutU32LE(&header[16], s.sampleRate);
        PutU32LE(&header[20], s.bitRate);
    }
    const TransformParams params{header.data(), 40, run.target, 0};
    MUXORA_HANDLE h = nullptr;
    const uint32_t rc = ZTL_MUXORA_Create(&h, &params);
    EXPECT_TRUE(rc == MUXORA_OK || rc == MUXORA_E_SUPPORT) << run.what << ": Create 0x" << std::hex << rc;
    if (rc != MUXORA_OK) return nullptr;
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(h, Collect, reinterpret_cast<MUXORA_USER>(capture)),
              MUXORA_OK);
    return h;
}

void ExpectKnown(uint32_t rc, const MutantRun& run, const char* call) {
    EXPECT_TRUE(KnownResult(rc)) << run.what << ": " << call << " answered 0x" << std::hex << rc;
}

// Pieces of 1 byte to a few KiB; RTP packets one per call.
void Feed(MUXORA_HANDLE h, const Source& s, const Packets& input, Mutator* m, const MutantRun& run) {
    if (s.packets) {
        for (const Bytes& p : input) {
            ExpectKnown(ZTL_MUXORA_InputData(h, INPUT_STREAM, p.data(), static_cast<uint32_t>(p.size())),
                        run, "InputData");
        }
        return;
    }
    const Bytes& b = input.front();
    size_t at = 0;
    while (at < b.size()) {
        const uint32_t shape = m->Below(8);
        size_t piece = shape == 0 ? 1 : shape < 4 ? 1 + m->Below(188) : 1 + m->Below(8192);
        piece = std::min(piece, b.size() - at);
        ExpectKnown(ZTL_MUXORA_InputData(h, INPUT_STREAM, b.data() + at, static_cast<uint32_t>(piece)), run,
                    "InputData");
        at += piece;
    }
}

// Stream mode: feed, stop, start again with a part of the input, release.
uint64_t RunStream(const MutantRun& run, const Packets& input, Mutator* m, const ScratchPath& target) {
    Capture capture;
    MUXORA_HANDLE h = Open(run, &capture);
    if (h == nullptr) return 0;
    const char* targetPath = run.target == SF_MP4 ? target.c_str() : nullptr;
    for (int round = 0; round < 2; ++round) {
        const uint32_t rc = ZTL_MUXORA_Start(h, nullptr, targetPath);
        ExpectKnown(rc, run, "Start");
        if (rc == MUXORA_OK) {
            if (round == 0) {
                Feed(h, *run.source, input, m, run);
            } else {
                Packets part = input;
                if (run.source->packets) {
                    part.resize(part.size() / 3);
                } else {
                    part.front().resize(part.front().size() / 3);
                }
                Feed(h, *run.source, part, m, run);
            }
        }
        ExpectKnown(ZTL_MUXORA_Stop(h), run, "Stop");
    }
    ExpectKnown(ZTL_MUXORA_Release(h), run, "Release");
    EXPECT_EQ(capture.badRecords, 0) << run.what;
    return capture.bytes;
}

// File mode: the mutant from a file, polled until it is read or fails.
uint64_t RunFile(const MutantRun& run, const Bytes& input, const ScratchPath& source, const ScratchPath& target) {
    {
        FileHandle f = FileOpen(source.c_str(), FILE_MODE_CREATE);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return 0;
        if (!input.empty()) FileWrite(f, static_cast<uint32_t>(input.size()), input.data());
        FileClose(f);
    }
    Capture capture;
    MUXORA_HANDLE h = Open(run, &capture);
    if (h == nullptr) return 0;
    const char* targetPath = run.target == SF_MP4 ? target.c_str() : nullptr;
    for (int round = 0; round < 2; ++round) {
        const uint32_t rc = ZTL_MUXORA_Start(h, source.c_str(), targetPath);
        ExpectKnown(rc, run, "Start(file)");
        if (rc == MUXORA_OK) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (;;) {
                uint32_t percent = 0;
                const uint32_t answer = ZTL_MUXORA_GetTransPercent(h, &percent);
                ExpectKnown(answer, run, "GetTransPercent");
                if (answer != MUXORA_OK || percent >= 100) break;
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << run.what << ": file mode did not end, at " << percent << "%";
                    break;
                }
                ThreadSleepMs(1);
            }
        }
        ExpectKnown(ZTL_MUXORA_Stop(h), run, "Stop");
    }
    ExpectKnown(ZTL_MUXORA_Release(h), run, "Release");
    EXPECT_EQ(capture.badRecords, 0) << run.what;
    return capture.bytes;
}

std::string Describe(const Source& s, uint32_t target, uint32_t seed, const char* mode) {
    return s.name + " -> target " + std::to_string(target) + ", " + mode + ", seed " + std::to_string(seed);
}

// Codecs a header may claim for bytes that carry others: the parsers and
// packers then cut and analyse the payload as that coding.
constexpr uint32_t kClaimedVideo[] = {VC_H264, VC_MPEG4, VC_MPEG2, VC_MJPEG, VC_DEVICE};
constexpr uint32_t kClaimedAudio[] = {AC_NONE, AC_MPEG, AC_AAC, AC_G711U, AC_G711A, AC_G722};
// Header and record words: ordinary values and extremes.
constexpr uint32_t kRecordWords[] = {0, 1, 12, 31, 59, 999, 2024, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};

void RunMutants(const Source& original, uint32_t mutants, uint32_t seedBase) {
    ScratchPath sourceFile("mutant_source");
    ScratchPath targetFile("mutant_target.mp4");
    for (uint32_t i = 0; i < mutants; ++i) {
        const uint32_t seed = seedBase + i;
        Mutator m(seed);
        Source s = original;
        // Every third mutant is described by a header that claims other codecs
        // (an elementary source keeps its video codec, which picks its parser).
        if (i % 3 == 2) {
            if (s.systemFormat != SF_ELEMENTARY) s.videoCodec = kClaimedVideo[m.Below(5)];
            s.audioCodec = kClaimedAudio[m.Below(6)];
            s.name += " (claims video " + std::to_string(s.videoCodec) + ", audio " +
                      std::to_string(s.audioCodec) + ")";
        }
        // Every fifth one has extreme audio fields in its header.
        if (i % 5 == 4) {
            s.audioFields = true;
            s.channels = static_cast<uint8_t>(kRecordWords[m.Below(10)]);
            s.bits = static_cast<uint8_t>(kRecordWords[m.Below(10)]);
            s.sampleRate = kRecordWords[m.Below(10)];
            s.bitRate = kRecordWords[m.Below(10)];
            s.name += " (audio fields " + std::to_string(s.channels) + "/" + std::to_string(s.bits) + "/" +
                      std::to_string(s.sampleRate) + "/" + std::to_string(s.bitRate) + ")";
        }
        Packets input;
        if (s.packets) {
            input = MutatePackets(s.data, &m);
        } else {
            input = s.data;
            m.Mutate(&input.front());
        }
        // Each mutant goes to one target in turn; every target sees every kind.
        const uint32_t target = kTargets[i % 4];
        if (s.streamMode) {
            RunStream({&s, target, seed, Describe(s, target, seed, "stream")}, input, &m, targetFile);
        }
        if (s.fileMode && !input.front().empty() && (i % 2 == 0 || !s.streamMode)) {
            RunFile({&s, target, seed, Describe(s, target, seed, "file")}, input.front(), sourceFile,
                    targetFile);
        }
        if (::testing::Test::HasFailure()) return;  // the first seed that fails is the one to reduce
    }
}

// The parsers that read a source file themselves.
bool ReadsFiles(uint32_t format) { return format == SF_PS || format == SF_MP4; }

Source Fixture(const std::string& name, const std::string& path, uint32_t format, uint32_t video,
               uint32_t audio) {
    return {name, format, video, audio, false, format != SF_MP4, ReadsFiles(format), {ReadTestData(path)}};
}

uint32_t Mutants(uint32_t quick) { return quick * EnvNumber("MUXORA_MUTATION_ROUNDS", 1); }
uint32_t SeedBase(uint32_t salt) { return EnvNumber("MUXORA_MUTATION_SEED", 1) * 100003u + salt * 7919u; }

// ---- Tests ---------------------------------------------------------------------

// The unmutated source gives output with every target, so the mutants
// below reach the packers.
void ExpectCleanRuns(const Source& s) {
    ScratchPath sourceFile("clean_source");
    ScratchPath targetFile("clean_target.mp4");
    Mutator m(1);
    for (uint32_t target : kTargets) {
        if (s.streamMode) {
            EXPECT_GT(RunStream({&s, target, 0, Describe(s, target, 0, "clean stream")}, s.data, &m, targetFile), 0u)
                << s.name << " -> " << target;
        }
        if (s.fileMode) {
            EXPECT_GT(RunFile({&s, target, 0, Describe(s, target, 0, "clean file")}, s.data.front(), sourceFile,
                              targetFile),
                      0u)
                << s.name << " -> " << target << " (file)";
        }
    }
}

// PS, TS, RTP (one packet per record) and MP4 (a target file) made from
// H.264 and G.711 frames, each mutated and fed to its own parser.
TEST(MutationRobustness, OurStreamsMutated) {
    constexpr uint32_t kMade[] = {SF_PS, SF_TS, SF_RTP, SF_MP4};
    for (uint32_t format : kMade) {
        ScratchPath mp4("made.mp4");
        Packets made = MakeSource(format, format == SF_MP4 ? mp4.c_str() : nullptr);
        ASSERT_GT(Concatenate(made).size(), 1000u) << "source " << format;
        Source s{"ours_" + std::to_string(format), format, VC_H264, AC_G711A, format == SF_RTP,
                 format != SF_MP4, ReadsFiles(format), {}};
        s.data = s.packets ? made : Packets{Concatenate(made)};
        ExpectCleanRuns(s);
        RunMutants(s, Mutants(16), SeedBase(format));
        if (HasFailure()) return;
    }
}

// ---- Frame records ---------------------------------------------------------

// One InputData call: its data type in front of its bytes.
Bytes Call(uint32_t dataType, const uint8_t* data, size_t length) {
    Bytes c(1, static_cast<uint8_t>(dataType));
    c.insert(c.end(), data, data + length);
    return c;
}

// Values a frame record's words may take: ordinary ones and extremes, the
// rate also as float bit patterns (negative, tiny, huge, not a number).
constexpr uint32_t kRateBits[] = {0x41C80000 /* 25 */, 0xC1C80000 /* -25 */, 0x3A83126F /* 0.001 */,
                                  0x00000001, 0x7F7FFFFF, 0x7FC00000 /* NaN */, 0xFF800000 /* -inf */,
                                  0xBA83126F /* -0.001 */, 0x42C60000 /* 99 */};

Packets FrameRecordCalls(Mutator* m) {
    const EsInput in = H264Frames(12);
    Packets calls;
    size_t from = 0;
    for (size_t i = 0; i < in.cuts.size(); ++i) {
        uint8_t record[48] = {};
        for (uint32_t w = 0; w < 12; ++w) {
            uint32_t value = w == 1 ? static_cast<uint32_t>(i * 40) : w == 2 ? 0x41C80000u : 0;
            if (m->Below(6) == 0) value = kRecordWords[m->Below(10)];
            if (w == 2 && m->Below(4) == 0) value = kRateBits[m->Below(9)];
            PutU32LE(record + 4 * w, value);
        }
        calls.push_back(Call(INPUT_FRAME_RECORD, record, sizeof record));
        calls.push_back(Call(INPUT_FRAME_PAYLOAD, in.video.data() + from, in.cuts[i] - from));
        uint8_t audioRecord[32] = {};
        PutU32LE(audioRecord + 16, m->Below(3) == 0 ? kRecordWords[m->Below(10)] : static_cast<uint32_t>(i * 40));
        calls.push_back(Call(INPUT_AUDIO_RECORD, audioRecord, sizeof audioRecord));
        Bytes audio(160, static_cast<uint8_t>(0xD5 ^ i));
        calls.push_back(Call(INPUT_AUDIO_FRAME, audio.data(), audio.size()));
        from = in.cuts[i];
    }
    return calls;
}

// Frame records and payloads with damaged fields, payloads and call order;
// a call's data type may be damaged too.
TEST(MutationRobustness, FrameRecordCallsMutated) {
    ScratchPath targetFile("records_target.mp4");
    const uint32_t mutants = Mutants(32);
    for (uint32_t i = 0; i < mutants; ++i) {
        const uint32_t seed = SeedBase(60) + i;
        Mutator m(seed);
        const Packets calls = i < 4 ? FrameRecordCalls(&m) : MutatePackets(FrameRecordCalls(&m), &m);
        const uint32_t audio = i < 4 ? AC_G711A : kClaimedAudio[m.Below(6)];
        Source s{"frame records", SF_FRAME_RECORDS, VC_H264, audio, true, true, false, {}};
        const uint32_t target = kTargets[i % 4];
        const MutantRun run{&s, target, seed, Describe(s, target, seed, "records")};
        Capture capture;
        MUXORA_HANDLE h = Open(run, &capture);
        if (h == nullptr) continue;  // a claimed audio coding the target does not carry
        const char* targetPath = target == SF_MP4 ? targetFile.c_str() : nullptr;
        for (int round = 0; round < 2; ++round) {
            ExpectKnown(ZTL_MUXORA_Start(h, nullptr, targetPath), run, "Start");
            for (size_t k = 0; k < (round == 0 ? calls.size() : calls.size() / 3); ++k) {
                const Bytes& c = calls[k];
                if (c.empty()) continue;
                ExpectKnown(ZTL_MUXORA_InputData(h, c[0] & 7u, c.data() + 1, static_cast<uint32_t>(c.size() - 1)),
                            run, "InputData");
            }
            ExpectKnown(ZTL_MUXORA_Stop(h), run, "Stop");
        }
        ExpectKnown(ZTL_MUXORA_Release(h), run, "Release");
        EXPECT_EQ(capture.badRecords, 0) << run.what;
        // The unmutated calls reach every packer.
        if (i < 4) {
            EXPECT_GT(capture.bytes, 0u) << run.what;
        }
        if (HasFailure()) return;
    }
}

// The same bytes under another parser's header: a stream taken for what
// it is not must be refused or ignored as safely as garbage.
TEST(MutationRobustness, StreamsUnderTheWrongHeader) {
    ScratchPath unused("unused.mp4");
    const Bytes ps = Concatenate(MakeSource(SF_PS, nullptr));
    const Bytes ts = Concatenate(MakeSource(SF_TS, nullptr));
    ASSERT_FALSE(ps.empty());
    ASSERT_FALSE(ts.empty());
    const Source wrong[] = {
        {"ps_as_ts", SF_TS, VC_H264, AC_G711A, false, true, false, {ps}},
        {"ts_as_ps", SF_PS, VC_H264, AC_G711A, false, true, true, {ts}},
        {"ts_as_h264", SF_ELEMENTARY, VC_H264, AC_NONE, false, true, false, {ts}},
        {"ps_as_mpeg4", SF_ELEMENTARY, VC_MPEG4, AC_NONE, false, true, false, {ps}},
        {"ps_as_mpeg2", SF_ELEMENTARY, VC_MPEG2, AC_NONE, false, true, false, {ps}},
        {"ts_as_mp4", SF_MP4, VC_H264, AC_NONE, false, false, true, {ts}},
        {"ps_as_rtp", SF_RTP, VC_H264, AC_NONE, false, true, false, {ps}},
    };
    for (const Source& s : wrong) {
        RunMutants(s, Mutants(4), SeedBase(40));
        if (HasFailure()) return;
    }
}

TEST(MutationRobustness, ForeignFixturesMutated) {
    const Source fixtures[] = {
        Fixture("h264_bframes.ts", "ts/h264_bframes.ts", SF_TS, VC_H264, AC_MPEG),
        Fixture("h264_mp2.ts", "ts/h264_mp2.ts", SF_TS, VC_H264, AC_MPEG),
        Fixture("mpeg4_mp2.ts", "ts/mpeg4_mp2.ts", SF_TS, VC_MPEG4, AC_MPEG),
        Fixture("h264_bframes_aud.264", "es/h264_bframes_aud.264", SF_ELEMENTARY, VC_H264, AC_NONE),
        Fixture("mpeg4_bframes.m4v", "es/mpeg4_bframes.m4v", SF_ELEMENTARY, VC_MPEG4, AC_NONE),
        Fixture("mpeg2_25fps.m2v", "es/mpeg2_25fps.m2v", SF_ELEMENTARY, VC_MPEG2, AC_NONE),
        Fixture("x264_4slice.264", "mp4/x264_4slice.264", SF_ELEMENTARY, VC_H264, AC_NONE),
        Fixture("cif_main.h264", "rtp/cif_main.h264", SF_ELEMENTARY, VC_H264, AC_NONE),
        Fixture("mpeg4.m4v", "mp4/mpeg4.m4v", SF_ELEMENTARY, VC_MPEG4, AC_NONE),
    };
    for (uint32_t k = 0; k < sizeof fixtures / sizeof fixtures[0]; ++k) {
        RunMutants(fixtures[k], Mutants(4), SeedBase(50 + k));
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace muxora::testing
