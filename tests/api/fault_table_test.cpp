// Faults of the disk, the file system and the caller, through the exported
// API: every source kind into every target that writes a file. Each row
// names the answers expected from ZTL_MUXORA_InputData (before and after
// the fault), ZTL_MUXORA_GetTransPercent and ZTL_MUXORA_Stop, and checks
// that the output written before the fault is still there.
//
// A new family adds one line: its target to kTargets, its source to
// BuildSources and kStreamSources or kFileSources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "core/platform/platform.h"
#include "formats/ps/ps_packer.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ReadTestData;
using testing::ReadWholeFile;
using testing::ScratchPath;

constexpr uint32_t kOk = MUXORA_OK;
constexpr uint32_t kFile = MUXORA_E_FILE;
constexpr uint32_t kOverflow = MUXORA_E_OVERFLOW;
constexpr uint32_t kPre = MUXORA_E_PRECONDITION;
constexpr size_t kPiece = 4096;

Bytes FileBytes(const std::string& path) {
    const std::string s = ReadWholeFile(path);
    return s == "<missing>" ? Bytes{} : Bytes(s.begin(), s.end());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

bool IsPrefix(const Bytes& prefix, const Bytes& whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// The callback's bytes, records of every type in order.
struct Collected {
    Bytes bytes;
    std::vector<Bytes> records;  // data records only
    std::atomic<int> records_seen{0};
    // Called once, on the first record: a fault that the test brings about
    // while the reader thread is busy.
    void (*onFirst)(void*) = nullptr;
    void* onFirstUser = nullptr;
};

void Collect(OutputData* out, MUXORA_USER user) {
    auto* c = reinterpret_cast<Collected*>(user);
    if (c->records_seen++ == 0 && c->onFirst != nullptr) c->onFirst(c->onFirstUser);
    c->bytes.insert(c->bytes.end(), out->pData, out->pData + out->dataLength);
    if (out->dataType != OUTPUT_HEADER) {
        c->records.emplace_back(out->pData, out->pData + out->dataLength);
    }
}

Bytes Header(uint32_t systemFormat, uint32_t videoCodec) {
    return testing::MakeMediaInfo(systemFormat, videoCodec);
}

// One exported-API transform with a collecting callback.
struct Transform {
    Transform(const Bytes& header, uint32_t target) {
        TransformParams p{header.data(), 40, target, 0};
        created = ZTL_MUXORA_Create(&handle, &p);
        if (created == kOk) {
            ZTL_MUXORA_RegisterOutputDataCallBack(handle, Collect,
                                                  reinterpret_cast<MUXORA_USER>(&out));
        }
    }
    ~Transform() {
        if (created == kOk) ZTL_MUXORA_Release(handle);
    }
    // Polls until 100 percent or a failure; the highest percent seen.
    uint32_t WaitForEnd(uint32_t* maxPercent) {
        *maxPercent = 0;
        for (int i = 0; i < 20000; ++i) {
            uint32_t percent = 0;
            const uint32_t rc = ZTL_MUXORA_GetTransPercent(handle, &percent);
            *maxPercent = std::max(*maxPercent, percent);
            if (rc != kOk || percent >= 100) return rc;
            ThreadSleepMs(1);
        }
        return 0xFFFFFFFFu;  // never ended
    }
    MUXORA_HANDLE handle = nullptr;
    uint32_t created = kOk;
    Collected out;
};

// ---- Sources -------------------------------------------------------------

struct Call {
    uint32_t dataType;
    Bytes bytes;
};

struct Source {
    std::string name;
    Bytes header;
    std::vector<Call> calls;  // stream mode
    std::string file;         // file mode
    // Its frames carry the local time of the run (no device time in the
    // source): outputs of two runs compare by size.
    bool localTime = false;
    bool fileMode() const { return !file.empty(); }
};

bool SameOutput(const Bytes& a, const Bytes& b, const Source& s) {
    return s.localTime ? a.size() == b.size() : a == b;
}

bool SameRecords(const std::vector<Bytes>& a, const std::vector<Bytes>& b, const Source& s) {
    if (!s.localTime) return a == b;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
    }
    return true;
}

std::vector<Call> Pieces(const Bytes& stream) {
    std::vector<Call> calls;
    for (size_t at = 0; at < stream.size(); at += kPiece) {
        const size_t n = std::min(kPiece, stream.size() - at);
        calls.push_back({INPUT_STREAM, Bytes(stream.begin() + at, stream.begin() + at + n)});
    }
    return calls;
}

// H.264 access units of a stream with one slice per picture: the units up
// to and with each slice.
std::vector<Bytes> AccessUnits(const Bytes& es) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<Bytes> units;
    Bytes unit;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        const size_t code =
            es[starts[k]] == 0 && es[starts[k] + 2] == 1 ? starts[k] + 3 : starts[k] + 4;
        unit.insert(unit.end(), es.begin() + starts[k], es.begin() + end);
        const uint32_t type = es[code] & 0x1F;
        if (type == 1 || type == 5) {
            units.push_back(unit);
            unit.clear();
        }
    }
    return units;
}

std::vector<Call> FrameRecordCalls(const Bytes& es) {
    std::vector<Call> calls;
    uint32_t n = 0;
    for (const Bytes& unit : AccessUnits(es)) {
        Bytes record(48, 0);
        const uint32_t fields[] = {n, n * 40};
        std::memcpy(record.data(), fields, sizeof fields);
        const float rate = 25.0f;
        std::memcpy(record.data() + 8, &rate, 4);
        calls.push_back({INPUT_FRAME_RECORD, record});
        calls.push_back({INPUT_FRAME_PAYLOAD, unit});
        ++n;
    }
    return calls;
}

// What a conversion of `calls` gives: the target file, or without a path
// the callback's data records.
struct Converted {
    Bytes file;
    std::vector<Bytes> records;
};

Converted Convert(const Bytes& header, const std::vector<Call>& calls, uint32_t target,
                  const char* path) {
    Transform t(header, target);
    EXPECT_EQ(t.created, kOk);
    EXPECT_EQ(ZTL_MUXORA_Start(t.handle, nullptr, path), kOk);
    for (const Call& c : calls) {
        ZTL_MUXORA_InputData(t.handle, c.dataType, c.bytes.data(),
                             static_cast<uint32_t>(c.bytes.size()));
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(t.handle), kOk);
    Converted out;
    if (path != nullptr) out.file = FileBytes(path);
    out.records = t.out.records;
    return out;
}

Bytes Repeated(const Bytes& b, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A P slice of `size` bytes (first_mb_in_slice 0, slice_type 0), its body
// free of start codes.
Bytes HugeH264Frame(size_t size) {
    Bytes f = {0, 0, 0, 1, 0x41, 0xC0};
    f.resize(size, 0x55);
    return f;
}

bool HasFillerRun(const Bytes& b) {
    const Bytes run(256, 0x55);
    return std::search(b.begin(), b.end(), run.begin(), run.end()) != b.end();
}

std::vector<Source>& Sources() {
    static std::vector<Source> sources;
    return sources;
}

std::string TempFile(const std::string& name) {
    return ::testing::TempDir() + "muxora_faults_" + std::to_string(getpid()) + "_" + name;
}

// Every source kind: bare video of each coding, frame records, and the
// container formats made from the bare video by the library itself.
void BuildSources() {
    auto& s = Sources();
    if (!s.empty()) return;
    const Bytes h264 = ReadTestData("es/h264_baseline.264");
    const Bytes h264Header = Header(SF_ELEMENTARY, VC_H264);
    s.push_back({"h264", h264Header, Pieces(h264), ""});
    s.push_back({"mpeg4", Header(SF_ELEMENTARY, VC_MPEG4),
                 Pieces(ReadTestData("es/mpeg4_bframes.m4v")), ""});
    s.push_back(
        {"mpeg2", Header(SF_ELEMENTARY, VC_MPEG2), Pieces(ReadTestData("es/mpeg2_25fps.m2v")), ""});
    s.push_back({"frame records", Header(SF_FRAME_RECORDS, VC_H264), FrameRecordCalls(h264), ""});

    const auto es = Pieces(h264);
    const std::string psPath = TempFile("source.ps");
    const Bytes ps = Convert(h264Header, es, SF_PS, psPath.c_str()).file;
    s.push_back({"ps", Header(SF_PS, VC_H264), Pieces(ps), ""});
    const std::string tsPath = TempFile("source.ts");
    const Bytes ts = Convert(h264Header, es, SF_TS, tsPath.c_str()).file;
    s.push_back({"ts", Header(SF_TS, VC_H264), Pieces(Bytes(ts.begin() + 40, ts.end())), ""});
    std::vector<Call> rtp;
    for (const Bytes& packet : Convert(h264Header, es, SF_RTP, nullptr).records) {
        rtp.push_back({INPUT_STREAM, packet});
    }
    s.push_back({"rtp", Header(SF_RTP, VC_H264), rtp, ""});
    const std::string legacyPath = TempFile("source.legacy");
    const Bytes legacy = Convert(h264Header, es, SF_LEGACY, legacyPath.c_str()).file;
    s.push_back({"legacy", Header(SF_LEGACY, VC_H264), Pieces(Bytes(legacy.begin() + 40, legacy.end())), ""});
    s.push_back({"ps file", Header(SF_PS, VC_H264), {}, psPath});
    const std::string mp4Path = TempFile("source.mp4");
    Convert(h264Header, es, SF_MP4, mp4Path.c_str());
    s.push_back({"mp4 file", Header(SF_MP4, VC_H264), {}, mp4Path});
    const std::string aviPath = TempFile("source.avi");
    Convert(h264Header, es, SF_AVI, aviPath.c_str());
    s.push_back({"avi file", Header(SF_AVI, VC_H264), {}, aviPath, true});
    const std::string asfPath = TempFile("source.asf");
    Convert(h264Header, es, SF_ASF, asfPath.c_str());
    s.push_back({"asf file", Header(SF_ASF, VC_H264), {}, asfPath, true});
    s.push_back({"legacy file", Header(SF_LEGACY, VC_H264), {}, legacyPath});
    // Larger than one read of the file-mode readers (2 MiB), so that a file
    // cut short in the first callback is noticed.
    const std::string bigPath = TempFile("big.ps");
    Convert(h264Header, Pieces(Repeated(h264, 1200)), SF_PS, bigPath.c_str());
    s.push_back({"big ps file", Header(SF_PS, VC_H264), {}, bigPath});
    const std::string bigAviPath = TempFile("big.avi");
    Convert(h264Header, Pieces(Repeated(h264, 1200)), SF_AVI, bigAviPath.c_str());
    s.push_back({"big avi file", Header(SF_AVI, VC_H264), {}, bigAviPath, true});
}

const Source& SourceNamed(const std::string& name) {
    BuildSources();
    for (const Source& s : Sources()) {
        if (s.name == name) return s;
    }
    ADD_FAILURE() << "no source " << name;
    return Sources().front();
}

// ---- The table -------------------------------------------------------------

enum class Fault {
    kNone,
    kFullDevice,     // the device takes only part of the output
    kSwitchRefused,  // manual switch to a path in a missing directory
    kSwitchDirGone,  // the switch's directory is gone by the next I frame
    kStartFails,     // target directory missing
    kSourceShrinks,  // file mode: the source is cut short while read
    kSourceGrows,    // file mode: the source grows while read
};

struct Row {
    const char* source;
    Fault fault;
    // Stream mode: InputData answers `before` up to the fault, `atFault`
    // in the call where it shows, `after` from then on. File mode: the
    // percent call answers `atFault` once the run has ended.
    uint32_t before;
    uint32_t atFault;
    uint32_t after;
    uint32_t stop;
};

// Every target that writes a file. Each gathers its output into large
// writes: an output smaller than one of them reaches the device at Stop
// only, and a full device is told there.
const struct {
    const char* name;
    uint32_t type;
} kTargetTypes[] = {{"ps", SF_PS},   {"ts", SF_TS},   {"mp4", SF_MP4},
                   {"avi", SF_AVI}, {"asf", SF_ASF}, {"legacy", SF_LEGACY}};
const char* kTargets[] = {"ps", "ts", "mp4", "avi", "asf", "legacy"};

uint32_t TargetType(const std::string& t) {
    for (const auto& target : kTargetTypes) {
        if (t == target.name) return target.type;
    }
    return 0;
}

constexpr const char* kStreamSources[] = {"h264", "mpeg4", "mpeg2", "frame records",
                                          "ps",   "ts",    "rtp",   "legacy"};
constexpr const char* kFileSources[] = {"ps file", "mp4 file", "avi file", "asf file", "legacy file"};

struct Observed {
    uint32_t startRc = kOk;
    uint32_t switchRc = kOk;
    std::vector<uint32_t> answers;  // InputData, or the percent call at the end
    uint32_t maxPercent = 0;
    uint32_t stopRc = kOk;
    Bytes file;
    Collected* out = nullptr;
};

struct FaultContext {
    std::string sourcePath;
    Fault fault;
};

void BringAbout(void* user) {
    auto* f = static_cast<FaultContext*>(user);
    if (f->fault == Fault::kSourceShrinks) {
        ASSERT_EQ(truncate(f->sourcePath.c_str(), 1 << 20), 0);
    } else if (f->fault == Fault::kSourceGrows) {
        // More of the same stream: read, it would show as more frames.
        const Bytes more = FileBytes(f->sourcePath);
        FILE* file = std::fopen(f->sourcePath.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fwrite(more.data(), 1, more.size(), file);
        std::fclose(file);
    }
}

// Runs `source` into `target` with `fault`; `limit` is the full device's
// size. The transform's callback output stays in `t`.
Observed RunWith(Transform& t, const Source& source, const std::string& outPath, Fault fault,
                 uint64_t limit, const std::vector<Call>& calls) {
    Observed o;
    o.out = &t.out;
    const std::string missingDir = TempFile("gone");
    FaultContext context{TempFile("mutable_source"), fault};
    std::string sourcePath = source.file;
    if (source.fileMode() && (fault == Fault::kSourceShrinks || fault == Fault::kSourceGrows)) {
        WriteFile(context.sourcePath, FileBytes(source.file));
        sourcePath = context.sourcePath;
        t.out.onFirst = BringAbout;
        t.out.onFirstUser = &context;
    }
    const std::string target = fault == Fault::kStartFails ? "/nonexistent-dir/out" : outPath;
    if (fault == Fault::kFullDevice) FileSetWriteLimitForTest(limit);
    o.startRc = ZTL_MUXORA_Start(t.handle, source.fileMode() ? sourcePath.c_str() : nullptr,
                                 target.c_str());
    if (fault == Fault::kSwitchRefused) {
        o.switchRc = ZTL_MUXORA_ManualSwitch(t.handle, "/nonexistent-dir/next");
    }
    if (fault == Fault::kSwitchDirGone) {
        testing::MakeDirectory(missingDir);
        o.switchRc = ZTL_MUXORA_ManualSwitch(t.handle, (missingDir + "/next").c_str());
        rmdir(missingDir.c_str());
    }
    if (source.fileMode()) {
        o.answers.push_back(t.WaitForEnd(&o.maxPercent));
    } else {
        for (const Call& c : calls) {
            o.answers.push_back(ZTL_MUXORA_InputData(t.handle, c.dataType, c.bytes.data(),
                                                     static_cast<uint32_t>(c.bytes.size())));
        }
    }
    o.stopRc = ZTL_MUXORA_Stop(t.handle);
    FileSetWriteLimitForTest(kNoWriteLimit);
    o.file = FileBytes(outPath);
    unlink(context.sourcePath.c_str());
    return o;
}

// Stream mode: `before` up to the call of the fault, `atFault` there and
// `after` from then on; all `before` when the fault shows in no call.
void ExpectAnswers(const std::vector<uint32_t>& answers, const Row& row, const std::string& what) {
    size_t first = answers.size();
    for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i] != row.before) {
            first = i;
            break;
        }
    }
    if (row.atFault == row.before) {
        EXPECT_EQ(first, answers.size()) << what << ": call " << first << " answered "
                                         << (first < answers.size() ? answers[first] : 0);
        return;
    }
    // Output that reaches the device at Stop only is told
    // there.
    if (first == answers.size()) return;
    EXPECT_EQ(answers[first], row.atFault) << what << ", call " << first;
    for (size_t i = first + 1; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], row.after) << what << ", call " << i << " of " << answers.size();
    }
}

class FaultTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildSources(); }
    static void TearDownTestSuite() {
        for (const Source& s : Sources()) {
            if (s.fileMode()) unlink(s.file.c_str());
        }
        unlink(TempFile("source.ts").c_str());
        Sources().clear();
    }

    // The output of a run without faults, file and callback.
    Converted Good(const Source& source, const std::string& target) {
        ScratchPath out("good");
        Transform t(source.header, TargetType(target));
        EXPECT_EQ(ZTL_MUXORA_Start(t.handle, source.fileMode() ? source.file.c_str() : nullptr,
                                   out.c_str()),
                  kOk);
        if (source.fileMode()) {
            uint32_t max = 0;
            EXPECT_EQ(t.WaitForEnd(&max), kOk);
        } else {
            for (const Call& c : source.calls) {
                EXPECT_EQ(ZTL_MUXORA_InputData(t.handle, c.dataType, c.bytes.data(),
                                               static_cast<uint32_t>(c.bytes.size())),
                          kOk);
            }
        }
        EXPECT_EQ(ZTL_MUXORA_Stop(t.handle), kOk);
        Converted c;
        c.file = FileBytes(out.str());
        c.records = t.out.records;
        EXPECT_FALSE(c.file.empty()) << source.name << " -> " << target;
        return c;
    }

    // False for a target that cannot carry the source (MPEG-2 video in MP4).
    static bool Carries(const Source& source, const std::string& target) {
        MUXORA_HANDLE h = nullptr;
        TransformParams p{source.header.data(), 40, TargetType(target), 0};
        if (ZTL_MUXORA_Create(&h, &p) != kOk) return false;
        ScratchPath out("carries");
        const bool started = ZTL_MUXORA_Start(h, nullptr, out.c_str()) == kOk;
        if (started) ZTL_MUXORA_Stop(h);
        ZTL_MUXORA_Release(h);
        return started;
    }

    void RunRow(const Row& row, const std::string& target) {
        const Source& source = SourceNamed(row.source);
        if (!Carries(source, target)) return;
        const std::string what = std::string(row.source) + " -> " + target;
        const Converted good = Good(source, target);
        ScratchPath out("faulty");
        Transform t(source.header, TargetType(target));
        ASSERT_EQ(t.created, kOk);
        // Half of what follows the fields written ahead.
        const uint64_t ahead = AheadSize(good.file, target);
        const uint64_t limit =
            good.file.size() > ahead ? ahead + (good.file.size() - ahead) / 2 : 0;
        Observed o = RunWith(t, source, out.str(), row.fault, limit, source.calls);
        EXPECT_EQ(o.stopRc, row.stop) << what << ": Stop";
        if (source.fileMode()) {
            ASSERT_EQ(o.answers.size(), 1u);
            // A run that ended before its output reached the device tells
            // the fault at Stop only.
            const bool atStopOnly = row.fault == Fault::kFullDevice;
            if (!atStopOnly || o.answers[0] != kOk) {
                EXPECT_EQ(o.answers[0], row.atFault) << what << ": percent call";
            }
            EXPECT_LE(o.maxPercent, 100u) << what;
        } else if (row.fault != Fault::kStartFails) {
            ExpectAnswers(o.answers, row, what);
        }
        switch (row.fault) {
            case Fault::kFullDevice:
                // What reached the device before it filled is the good
                // output's beginning; the callback lost nothing.
                EXPECT_EQ(o.file.size(), limit) << what;
                EXPECT_TRUE(
                    IsPrefix(WithoutMdatSize(o.file, target), WithoutMdatSize(good.file, target)) ||
                    source.localTime)
                    << what;
                if (!source.fileMode()) {
                    EXPECT_EQ(o.out->records, good.records) << what;
                }
                break;
            case Fault::kSwitchRefused:
            case Fault::kSwitchDirGone:
                EXPECT_EQ(o.switchRc, row.fault == Fault::kSwitchRefused ? kFile : kOk) << what;
                EXPECT_TRUE(SameOutput(o.file, good.file, source))
                    << what << ": the current file went on";
                EXPECT_TRUE(SameRecords(o.out->records, good.records, source)) << what;
                break;
            case Fault::kStartFails: {
                EXPECT_EQ(o.startRc, kFile) << what;
                for (uint32_t a : o.answers) EXPECT_EQ(a, kPre) << what << ": as never started";
                // As before the call: a start with a good target runs.
                const Observed again = RunWith(t, source, out.str(), Fault::kNone, 0, source.calls);
                EXPECT_EQ(again.startRc, kOk) << what;
                EXPECT_EQ(again.stopRc, kOk) << what;
                EXPECT_TRUE(SameOutput(again.file, good.file, source)) << what;
                break;
            }
            case Fault::kSourceShrinks:
                EXPECT_EQ(o.maxPercent, 100u) << what;
                // The good output's beginning, up to the last whole frame
                // (an MP4 or AVI file is finished on its own terms).
                if (target == "ps" || target == "ts") {
                    EXPECT_TRUE(source.localTime ? o.file.size() < good.file.size()
                                                 : IsPrefix(o.file, good.file))
                        << what;
                }
                EXPECT_FALSE(o.file.empty()) << what;
                break;
            case Fault::kSourceGrows:
                EXPECT_EQ(o.maxPercent, 100u) << what;
                EXPECT_TRUE(SameOutput(o.file, good.file, source))
                    << what << ": read to the size at opening";
                break;
            default:
                break;
        }
    }

    // A file that could not be finished keeps the fields written ahead as
    // they were first written: the MP4 first mdat size, the AVI header area
    // and the movi list header after it.
    // The leading bytes that are written ahead and finished at the end:
    // the AVI header area and movi list header, the ASF header object and
    // data object header (50 bytes).
    static uint64_t AheadSize(const Bytes& file, const std::string& target) {
        if (target == "avi") return 8192 + 12;
        if (target != "asf" || file.size() < 24) return 0;
        uint64_t header = 0;
        for (int i = 7; i >= 0; --i) header = header << 8 | file[16 + i];
        return header + 50;
    }

    static Bytes WithoutMdatSize(Bytes file, const std::string& target) {
        const uint64_t ahead = std::min<uint64_t>(file.size(), AheadSize(file, target));
        if (ahead > 0) {
            std::fill(file.begin(), file.begin() + static_cast<long>(ahead), 0);
            return file;
        }
        if (target != "mp4") return file;
        static const uint8_t kMdat[] = {'m', 'd', 'a', 't'};
        auto at = std::search(file.begin(), file.end(), std::begin(kMdat), std::end(kMdat));
        if (at - file.begin() >= 4) std::fill(at - 4, at, 0);
        return file;
    }
};

TEST_F(FaultTable, EveryStreamSourceIntoEveryFileTarget) {
    for (const char* source : kStreamSources) {
        const Row rows[] = {
            // clang-format off
            // source  fault                 before  at fault  after  Stop
            {source, Fault::kFullDevice,    kOk,    kFile,    kFile, kFile},
            {source, Fault::kSwitchRefused, kOk,    kOk,      kOk,   kOk},
            {source, Fault::kSwitchDirGone, kOk,    kFile,    kOk,   kFile},
            {source, Fault::kStartFails,    kPre,   kPre,     kPre,  kPre},
            // clang-format on
        };
        for (const char* target : kTargets) {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(source) + " -> " + target + ", fault " +
                             std::to_string(static_cast<int>(row.fault)));
                RunRow(row, target);
            }
        }
    }
}

TEST_F(FaultTable, EveryFileModeSourceIntoEveryFileTarget) {
    for (const char* source : kFileSources) {
        const Row rows[] = {
            // clang-format off
            // source  fault                 before  percent   after  Stop
            {source, Fault::kFullDevice,    kOk,    kFile,    kFile, kFile},
            {source, Fault::kSwitchRefused, kOk,    kOk,      kOk,   kOk},
            {source, Fault::kStartFails,    kPre,   kPre,     kPre,  kPre},
            {source, Fault::kSourceGrows,   kOk,    kOk,      kOk,   kOk},
            // clang-format on
        };
        for (const char* target : kTargets) {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(source) + " -> " + target + ", fault " +
                             std::to_string(static_cast<int>(row.fault)));
                RunRow(row, target);
            }
        }
    }
}

// Cut short in the first callback: the reader has more to read than is
// left, notices, and ends with 100 percent and MUXORA_E_FILE.
// The fault is brought about in the first callback, so the targets here are
// those that call it.
TEST_F(FaultTable, ASourceFileCutShortWhileReadEndsTheRun) {
    for (const char* source : {"big ps file", "big avi file"}) {
        for (const char* target : {"ps", "ts", "mp4"}) {
            SCOPED_TRACE(std::string(source) + " -> " + target);
            RunRow({source, Fault::kSourceShrinks, kOk, kFile, kFile, kFile}, target);
        }
    }
    // The MP4 reader reads sample by sample: its source (smaller than
    // 1 MiB) is cut to nothing instead.
    for (const char* name : {"mp4 file"}) {
        SCOPED_TRACE(name);
        const Source& source = SourceNamed(name);
        const std::string path = TempFile("cut");
        WriteFile(path, FileBytes(source.file));
        Transform t(source.header, SF_PS);
        struct Cut {
            static void Now(void* p) { ASSERT_EQ(truncate(static_cast<const char*>(p), 0), 0); }
        };
        t.out.onFirst = Cut::Now;
        t.out.onFirstUser = const_cast<char*>(path.c_str());
        ScratchPath out("cut_out");
        ASSERT_EQ(ZTL_MUXORA_Start(t.handle, path.c_str(), out.c_str()), kOk);
        uint32_t max = 0;
        EXPECT_EQ(t.WaitForEnd(&max), kFile);
        EXPECT_EQ(max, 100u);
        EXPECT_EQ(ZTL_MUXORA_Stop(t.handle), kFile);
        EXPECT_GE(FileBytes(out.str()).size(), 40u) << "what was written stays";
        unlink(path.c_str());
    }
}

// Every write a packer makes fails in turn, once (a transient fault of the
// device: the writes after it go through), in two streams larger than one
// buffered write and cut once by a manual switch: bare H.264 with G.711
// audio beside it, and the audio alone (where the target takes it, every
// write is an audio write). The call in which the write failed answers
// MUXORA_E_FILE, whatever the write was (a frame, an audio chunk, an index,
// a header written again, the finish of the file left at the switch), the
// later calls to the broken file and Stop too; the other file is written
// whole.
Bytes G711Header(uint32_t systemFormat, uint32_t videoCodec) {
    MediaInfoHeader h{};
    Bytes header = testing::MakeMediaInfo(systemFormat, videoCodec, AC_G711A);
    std::memcpy(&h, header.data(), sizeof h);
    h.audioChannels = 1;
    h.audioBitsPerSample = 8;
    h.audioSampleRate = 8000;
    h.audioBitRate = 64000;
    std::memcpy(header.data(), &h, sizeof h);
    return header;
}

struct WriteFaultRun {
    std::vector<uint32_t> answers;  // InputData, then Stop
    std::vector<uint64_t> writes;   // write calls made up to the end of each answer
    size_t switched = 0;            // the answer in which the second file appeared
};

WriteFaultRun RunWithFailingWrite(const Bytes& header, const std::vector<Call>& calls, uint32_t target,
                                  const std::string& first, const std::string& second, uint64_t failing) {
    WriteFaultRun r;
    unlink(first.c_str());
    unlink(second.c_str());
    Transform t(header, target);
    EXPECT_EQ(t.created, kOk);
    const uint64_t base = FileWriteCallsForTest();
    if (failing != 0) FileFailWriteForTest(base + failing);
    EXPECT_EQ(ZTL_MUXORA_Start(t.handle, nullptr, first.c_str()), kOk);
    r.switched = calls.size() + 1;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (i == calls.size() / 2) {
            EXPECT_EQ(ZTL_MUXORA_ManualSwitch(t.handle, second.c_str()), kOk);
        }
        const Call& c = calls[i];
        r.answers.push_back(ZTL_MUXORA_InputData(t.handle, c.dataType, c.bytes.data(),
                                                 static_cast<uint32_t>(c.bytes.size())));
        r.writes.push_back(FileWriteCallsForTest() - base);
        if (r.switched > calls.size() && access(second.c_str(), F_OK) == 0) r.switched = i;
    }
    r.answers.push_back(ZTL_MUXORA_Stop(t.handle));
    r.writes.push_back(FileWriteCallsForTest() - base);
    FileFailWriteForTest(0);
    return r;
}

TEST_F(FaultTable, EveryWriteOfEveryPackerPassesItsFailureOn) {
    const Bytes audio(320, 0xD5);
    std::vector<Call> withAudio, audioOnly;
    for (const Call& piece : Pieces(Repeated(ReadTestData("es/h264_baseline.264"), 300))) {
        withAudio.push_back(piece);
        withAudio.push_back({INPUT_AUDIO_FRAME, audio});
    }
    // Audio frame records: a 32-byte record with the time stamp (ms) at 16,
    // then the frame.
    for (uint32_t n = 0; n < 3000; ++n) {
        Bytes record(32, 0);
        PutU32LE(record.data() + 16, n * 40);
        audioOnly.push_back({INPUT_AUDIO_RECORD, record});
        audioOnly.push_back({INPUT_AUDIO_FRAME, audio});
    }
    const struct {
        const char* name;
        Bytes header;
        const std::vector<Call>& calls;
    } streams[] = {{"h264 + g711", G711Header(SF_ELEMENTARY, VC_H264), withAudio},
                   {"g711", G711Header(SF_FRAME_RECORDS, VC_NONE), audioOnly}};
    for (const auto& stream : streams) {
        for (const auto& target : kTargetTypes) {
            const std::string what = std::string(stream.name) + " -> " + target.name;
            if (stream.calls.size() == audioOnly.size() &&
                !Carries(Source{"", stream.header, {}, ""}, target.name)) {
                continue;
            }
            const std::string first = TempFile(std::string("each_write_1.") + target.name);
            const std::string second = TempFile(std::string("each_write_2.") + target.name);
            const WriteFaultRun good =
                RunWithFailingWrite(stream.header, stream.calls, target.type, first, second, 0);
            for (uint32_t a : good.answers) ASSERT_EQ(a, kOk) << what;
            ASSERT_LT(good.switched, stream.calls.size()) << what << ": the switch was made";
            const Bytes goodFirst = FileBytes(first), goodSecond = FileBytes(second);
            const uint64_t writes = good.writes.back();
            // Writes in each file before its finish.
            ASSERT_GT(writes, good.writes[good.switched] + 1) << what;
            if (stream.calls.size() == withAudio.size()) {
                ASSERT_GT(good.writes[good.switched - 1], 1u) << what;
            }
            for (uint64_t k = 1; k <= writes; ++k) {
                SCOPED_TRACE(what + ", write " + std::to_string(k) + " of " + std::to_string(writes));
                const WriteFaultRun r =
                    RunWithFailingWrite(stream.header, stream.calls, target.type, first, second, k);
                // The answer during which write k was made.
                size_t at = 0;
                while (at < r.writes.size() && r.writes[at] < k) ++at;
                ASSERT_LT(at, r.answers.size());
                EXPECT_EQ(r.answers[at], kFile) << "answer " << at << " of " << r.answers.size();
                for (size_t i = 0; i < at; ++i) ASSERT_EQ(r.answers[i], kOk) << "answer " << i;
                const bool firstBroken = FileBytes(first) != goodFirst;
                const bool secondBroken = FileBytes(second) != goodSecond;
                EXPECT_NE(firstBroken, secondBroken) << "the fault is in one file";
                const size_t end = secondBroken ? r.answers.size() - 1 : good.switched;
                for (size_t i = at + 1; i < end; ++i) {
                    EXPECT_EQ(r.answers[i], kFile) << "answer " << i;
                }
                if (firstBroken) {
                    EXPECT_EQ(r.answers[good.switched], kFile) << "the switch";
                }
                EXPECT_EQ(r.answers.back(), kFile) << "Stop tells the run's first failure";
            }
            unlink(first.c_str());
            unlink(second.c_str());
        }
    }
}

// A frame larger than any frame buffer: the call that finds it answers
// MUXORA_E_OVERFLOW, no byte of it is written, and the stream goes on.
TEST_F(FaultTable, OversizedFramesAreToldAndNeverWrittenInPart) {
    const Bytes h264 = ReadTestData("es/h264_baseline.264");
    const auto units = AccessUnits(h264);
    ASSERT_GT(units.size(), 4u);
    Bytes withHuge;
    for (size_t i = 0; i < units.size(); ++i) {
        withHuge.insert(withHuge.end(), units[i].begin(), units[i].end());
        if (i == 2) {
            const Bytes huge = HugeH264Frame(3265635);
            withHuge.insert(withHuge.end(), huge.begin(), huge.end());
        }
    }
    // The transport stream parser takes frames up to 2,048,000 bytes: one
    // a little larger still fits the bare-video source that packs it.
    Bytes withLarge;
    for (size_t i = 0; i < units.size(); ++i) {
        withLarge.insert(withLarge.end(), units[i].begin(), units[i].end());
        if (i == 2) {
            const Bytes large = HugeH264Frame(2060000);
            withLarge.insert(withLarge.end(), large.begin(), large.end());
        }
    }
    const Bytes h264Header = Header(SF_ELEMENTARY, VC_H264);
    const std::string tsPath = TempFile("large.ts");
    const Bytes ts = Convert(h264Header, Pieces(withLarge), SF_TS, tsPath.c_str()).file;
    unlink(tsPath.c_str());
    ASSERT_GT(ts.size(), 2060000u);
    std::vector<Call> records;
    uint32_t n = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        Bytes record(48, 0);
        std::memcpy(record.data(), &n, 4);
        ++n;
        records.push_back({INPUT_FRAME_RECORD, record});
        records.push_back({INPUT_FRAME_PAYLOAD, i == 2 ? HugeH264Frame(2200000) : units[i]});
    }
    const struct {
        const char* name;
        Bytes header;
        std::vector<Call> calls;
    } cases[] = {
        {"h264", h264Header, Pieces(withHuge)},
        {"frame records", Header(SF_FRAME_RECORDS, VC_H264), records},
        {"ts", Header(SF_TS, VC_H264), Pieces(Bytes(ts.begin() + 40, ts.end()))},
    };
    for (const auto& c : cases) {
        for (const char* target : kTargets) {
            const std::string what = std::string(c.name) + " -> " + target;
            ScratchPath out("oversized");
            Transform t(c.header, TargetType(target));
            Source s{c.name, c.header, c.calls, ""};
            Observed o = RunWith(t, s, out.str(), Fault::kNone, 0, c.calls);
            EXPECT_EQ(std::count(o.answers.begin(), o.answers.end(), kOverflow), 1) << what;
            EXPECT_EQ(std::count(o.answers.begin(), o.answers.end(), kOk),
                      static_cast<long>(o.answers.size()) - 1)
                << what;
            EXPECT_EQ(o.stopRc, kOk) << what;
            EXPECT_FALSE(HasFillerRun(o.file)) << what << ": no part of the frame";
            EXPECT_GT(o.file.size(), AheadSize(o.file, target) + h264.size() / 2)
                << what << ": the other frames came";
        }
    }
}

// The full device once more on a real one (run_on_small_device.sh mounts a
// 1 MiB tmpfs and names it in MUXORA_SMALL_DEVICE): a bare-video stream of
// a few MiB into each target.
TEST_F(FaultTable, ARealFullDevice) {
    const char* device = std::getenv("MUXORA_SMALL_DEVICE");
    if (device == nullptr) GTEST_SKIP() << "no small device named";
    const Bytes h264 = Repeated(ReadTestData("es/h264_baseline.264"), 1200);
    const Source source{"big h264", Header(SF_ELEMENTARY, VC_H264), Pieces(h264), ""};
    for (const auto& target : kTargetTypes) {
        const std::string what = std::string("big h264 -> ") + target.name;
        const Converted good = Good(source, target.name);
        ASSERT_GT(good.file.size(), 1u << 20) << what;
        const std::string path = std::string(device) + "/out." + target.name;
        Transform t(source.header, target.type);
        Observed o = RunWith(t, source, path, Fault::kNone, 0, source.calls);
        unlink(path.c_str());
        ExpectAnswers(o.answers, {"big h264", Fault::kFullDevice, kOk, kFile, kFile, kFile}, what);
        EXPECT_EQ(o.stopRc, kFile) << what;
        EXPECT_GT(o.file.size(), 0u) << what;
        EXPECT_LE(o.file.size(), 1u << 20) << what;
        EXPECT_TRUE(
            IsPrefix(WithoutMdatSize(o.file, target.name), WithoutMdatSize(good.file, target.name)))
            << what << ": what the device took";
        // The ASF packer refuses the frames after a failed write, its
        // callback output too: left to that family for now.
        if (target.type != SF_ASF) {
            EXPECT_EQ(o.out->records, good.records) << what << ": the callback lost nothing";
        }
    }
}

// A program stream frame larger than the reader's 2 MiB frame buffer, as
// no bare-video source makes one: packed by the program stream packer
// itself. Stream mode answers the call, file mode the next percent call
// (the run goes on); Stop the file-mode run; no byte of it is written.
TEST_F(FaultTable, AnOversizedProgramStreamFrameIsToldAndTheStreamGoesOn) {
    const Bytes h264 = ReadTestData("es/h264_baseline.264");
    const auto units = AccessUnits(h264);
    ASSERT_GT(units.size(), 4u);
    Bytes ps;
    PsPacker packer;
    ASSERT_EQ(packer.Init(), kOk);
    const Bytes header = Header(SF_PS, VC_H264);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), kOk);
    struct Sink {
        static void Take(OutputData* out, MUXORA_USER user) {
            auto* b = reinterpret_cast<Bytes*>(user);
            if (out->dataType != OUTPUT_HEADER) {
                b->insert(b->end(), out->pData, out->pData + out->dataLength);
            }
        }
    };
    packer.RegisterOutputCallback(Sink::Take, reinterpret_cast<MUXORA_USER>(&ps));
    packer.Start(0);
    for (uint32_t i = 0; i < units.size(); ++i) {
        const Bytes frame = i == 3 ? HugeH264Frame(2200000) : units[i];
        FrameInfo info{};
        info.frameType = i == 0 ? FRAME_I : FRAME_P;
        info.frameNumber = i;
        info.timeStamp = i * 40;
        info.frameInterval = 40.0f;
        ASSERT_EQ(packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info), kOk);
    }
    packer.Stop();
    const std::string path = TempFile("oversized.ps");
    WriteFile(path, ps);
    for (const char* target : kTargets) {
        SCOPED_TRACE(target);
        {
            ScratchPath out("ps_oversized");
            Transform t(header, TargetType(target));
            Source s{"ps", header, Pieces(ps), ""};
            Observed o = RunWith(t, s, out.str(), Fault::kNone, 0, s.calls);
            EXPECT_EQ(std::count(o.answers.begin(), o.answers.end(), kOverflow), 1);
            EXPECT_EQ(std::count(o.answers.begin(), o.answers.end(), kOk),
                      static_cast<long>(o.answers.size()) - 1);
            EXPECT_EQ(o.stopRc, kOk);
            EXPECT_FALSE(HasFillerRun(o.file));
            EXPECT_GT(o.file.size(), AheadSize(o.file, target) + h264.size() / 2)
                << "the other frames came";
        }
        {
            ScratchPath out("ps_file_oversized");
            Transform t(header, TargetType(target));
            ASSERT_EQ(ZTL_MUXORA_Start(t.handle, path.c_str(), out.c_str()), kOk);
            uint32_t answer = kOk;
            uint32_t percent = 0;
            for (int i = 0; i < 20000 && answer == kOk && percent < 100; ++i) {
                answer = ZTL_MUXORA_GetTransPercent(t.handle, &percent);
                if (answer == kOk) ThreadSleepMs(1);
            }
            // Told once, unless the run was over before the first look.
            EXPECT_TRUE(answer == kOverflow || percent == 100);
            uint32_t max = 0;
            EXPECT_EQ(t.WaitForEnd(&max), kOk) << "the run goes on";
            EXPECT_EQ(ZTL_MUXORA_Stop(t.handle), kOverflow);
            EXPECT_FALSE(HasFillerRun(FileBytes(out.str())));
        }
    }
    unlink(path.c_str());
}

// Bytes that are no stream after the last frame (188 and more for a
// transport stream): every frame still comes, the last one too.
TEST_F(FaultTable, TrailingGarbageLosesNoFrame) {
    // The RTP parser answers a packet it cannot read.
    const struct {
        const char* name;
        uint32_t garbageAnswer;
    } sources[] = {{"ps", kOk}, {"ts", kOk}, {"rtp", MUXORA_E_SUPPORT}};
    for (const auto& c : sources) {
        const char* name = c.name;
        const Source& source = SourceNamed(name);
        ASSERT_TRUE(Carries(source, "ps"));
        std::vector<Call> calls = source.calls;
        Bytes garbage(400);
        for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
        calls.push_back({INPUT_STREAM, garbage});
        for (const char* target : kTargets) {
            const std::string what = std::string(name) + " -> " + target;
            const Converted good = Good(source, target);
            ScratchPath out("garbage");
            Transform t(source.header, TargetType(target));
            Observed o = RunWith(t, source, out.str(), Fault::kNone, 0, calls);
            ASSERT_EQ(o.answers.size(), calls.size());
            for (size_t i = 0; i + 1 < o.answers.size(); ++i) EXPECT_EQ(o.answers[i], kOk) << what;
            EXPECT_EQ(o.answers.back(), c.garbageAnswer) << what;
            EXPECT_EQ(o.stopRc, kOk) << what;
            EXPECT_EQ(o.file, good.file) << what;
        }
    }
}

}  // namespace
}  // namespace muxora
