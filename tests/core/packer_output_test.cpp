// The shared packer output: records leave when the buffer is full, go to the
// callback and the target file alike, and a failed write is reported.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/packer_output.h"
#include "core/platform/platform.h"
#include "support/test_files.h"

namespace muxora {
namespace {

// Feeds a PackerOutput and checks what its callback and its target file receive, then tests
// TargetFile and SwitchRequest on their own. A record starts with Begin, which sets its type, is
// filled through Append or Reserve, and ends with Finish, which sends the rest and returns the
// result. Collector keeps a pointer to the output, so its callback can note how far the file had
// got at that moment. The fixture's buffer holds only 16 bytes, so short strings are enough to
// force several records.
struct Seen {
    uint32_t type;
    std::string bytes;
    uint64_t fileBefore;  // bytes in the target file when the callback ran
};

// Its address is registered as the user value, so it must stay in place while the output can still
// send. output must be set before the first record, because Collect reads the file count through
// it.
struct Collector {
    PackerOutput* output = nullptr;
    std::vector<Seen> records;
    // Joins the records in order of arrival, which checks the content independently of where the
    // records were cut.
    std::string All() const {
        std::string s;
        for (const Seen& r : records) s += r.bytes;
        return s;
    }
};

// Reading written() inside the callback shows whether the same record has already gone to the
// file.
void Collect(OutputData* out, MUXORA_USER user) {
    auto* c = reinterpret_cast<Collector*>(user);
    c->records.push_back({out->dataType,
                          std::string(reinterpret_cast<const char*>(out->pData), out->dataLength),
                          c->output->file().written()});
}

class PackerOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(output.Allocate(16));
        collector.output = &output;
        output.emitter().Register(Collect, reinterpret_cast<MUXORA_USER>(&collector));
    }
    void Append(const std::string& s) {
        output.Append(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
    }
    std::vector<size_t> Sizes() const {
        std::vector<size_t> sizes;
        for (const Seen& r : collector.records) sizes.push_back(r.bytes.size());
        return sizes;
    }
    PackerOutput output;
    Collector collector;
};

TEST_F(PackerOutputTest, AReserveThatDoesNotFitSendsWhatTheBufferHoldsFirst) {
    output.Begin(OUTPUT_VIDEO);
    Append("0123456789");           // 10 of 16
    uint8_t* p = output.Reserve(8);  // 18 > 16: the 10 leave first
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(collector.records.size(), 1u);
    EXPECT_EQ(collector.records[0].bytes, "0123456789");
    // With the ten bytes gone, the reserved space starts at the front of the buffer again.
    EXPECT_EQ(p, output.data());
    std::memcpy(p, "ABCDEFGH", 8);
    // Reserve counted all eight bytes as used. Giving three back leaves "ABCDE", the five that
    // Finish sends.
    output.Unreserve(3);  // only five used
    EXPECT_EQ(output.size(), 5u);
    EXPECT_EQ(output.Finish(), MUXORA_OK);
    EXPECT_EQ(Sizes(), (std::vector<size_t>{10, 5}));
    EXPECT_EQ(collector.All(), "0123456789ABCDE");
    for (const Seen& r : collector.records) EXPECT_EQ(r.type, OUTPUT_VIDEO);
}

TEST_F(PackerOutputTest, AnOverLargeFrameLeavesInSeveralRecordsOfItsType) {
    const std::string frame = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 bytes
    output.Begin(OUTPUT_AUDIO);
    // Append, unlike Reserve, may exceed the capacity: it splits the 40 bytes into 16, 16 and the
    // 8 left for Finish.
    Append(frame);
    EXPECT_EQ(output.Finish(), MUXORA_OK);
    EXPECT_EQ(Sizes(), (std::vector<size_t>{16, 16, 8}));
    EXPECT_EQ(collector.All(), frame);
    for (const Seen& r : collector.records) EXPECT_EQ(r.type, OUTPUT_AUDIO);
}

TEST_F(PackerOutputTest, ReserveBeyondTheCapacityIsRefused) {
    output.Begin(OUTPUT_VIDEO);
    Append("abc");
    // Seventeen bytes could not fit even into an empty buffer, so the request is refused without
    // sending the three held.
    EXPECT_EQ(output.Reserve(17), nullptr);
    EXPECT_EQ(output.size(), 3u);  // what it held is untouched
    // 3 + 13 is exactly 16. A full buffer is not sent until more room is needed or Finish is
    // called, so no record has left yet.
    EXPECT_NE(output.Reserve(13), nullptr);
    EXPECT_EQ(output.size(), 16u);
    EXPECT_TRUE(collector.records.empty());
}

// The buffer's memory grows as it fills; records are still cut at the
// capacity, with the bytes in order.
TEST(PackerOutputGrowing, RecordsAreCutByTheCapacityNotByTheMemoryHeld) {
    // The odd 100 bytes keep the capacity off a step boundary, so the last growth has to stop at
    // the capacity instead of doubling.
    constexpr uint32_t kCapacity = 5 * LazyBuffer::kFirstStep + 100;
    PackerOutput output;
    ASSERT_TRUE(output.Allocate(kCapacity));
    Collector collector;
    collector.output = &output;
    output.emitter().Register(Collect, reinterpret_cast<MUXORA_USER>(&collector));
    std::string frame;
    // Multiplying by 7 gives a pattern that repeats only after 256 bytes, so lost or shifted bytes
    // are noticed. The frame is longer than two capacities, hence the three records expected
    // below.
    for (uint32_t i = 0; frame.size() < 2 * kCapacity + 1234; ++i) frame += static_cast<char>(i * 7);
    output.Begin(OUTPUT_VIDEO);
    for (size_t at = 0; at < frame.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, frame.size() - at);
        // Pieces at 0, 3000, 6000 and so on go through Reserve and the others through Append, so
        // both ways of filling meet the growing memory.
        if (at % 3000 == 0) {
            uint8_t* p = output.Reserve(static_cast<uint32_t>(n));
            ASSERT_NE(p, nullptr);
            std::memcpy(p, frame.data() + at, n);
        } else {
            output.Append(reinterpret_cast<const uint8_t*>(frame.data() + at),
                          static_cast<uint32_t>(n));
        }
    }
    EXPECT_EQ(output.Finish(), MUXORA_OK);
    ASSERT_GE(collector.records.size(), 3u);
    EXPECT_EQ(collector.All(), frame);
    // A Reserve that does not fit sends what is held first, so records end at
    // most at the capacity and at least a piece before it.
    for (size_t i = 0; i + 1 < collector.records.size(); ++i) {
        EXPECT_LE(collector.records[i].bytes.size(), kCapacity) << i;
        // A piece of at most 1000 bytes that does not fit means more than kCapacity - 1000 were
        // held. The last record is left out of the loop, as it may be any size.
        EXPECT_GT(collector.records[i].bytes.size(), kCapacity - 1000) << i;
    }
}

TEST_F(PackerOutputTest, FinishWithNothingSendsNothing) {
    output.Begin(OUTPUT_VIDEO);
    EXPECT_EQ(output.Finish(), MUXORA_OK);
    EXPECT_TRUE(collector.records.empty());
}

TEST(PackerOutputNoBuffer, NothingIsWrittenWithoutABuffer) {
    PackerOutput output;
    EXPECT_FALSE(output.allocated());
    output.Begin(OUTPUT_VIDEO);
    EXPECT_EQ(output.Reserve(1), nullptr);
    // Append returns nothing, so the dropped byte shows only in the size, which stays 0. Finish
    // then has nothing to send and reports success.
    output.Append(reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_EQ(output.size(), 0u);
    EXPECT_EQ(output.Finish(), MUXORA_OK);
}

using testing::ReadWholeFile;
using testing::ScratchPath;

TEST_F(PackerOutputTest, CallbackFirstThenTheFileWithTheSameBytes) {
    ScratchPath path("same_bytes");
    ASSERT_EQ(output.file().Create(path.c_str()), MUXORA_OK);
    const std::string frame = "the same bytes for both sinks";  // 29: 16 + 13
    output.Begin(OUTPUT_VIDEO);
    Append(frame);
    EXPECT_EQ(output.Finish(), MUXORA_OK);
    // Closing writes out what the file still buffers, so it must come before the file is read
    // back.
    output.file().Close();
    EXPECT_EQ(ReadWholeFile(path.str()), frame);
    EXPECT_EQ(collector.All(), frame);
    ASSERT_EQ(collector.records.size(), 2u);
    // The first callback sees 0 bytes and the second 16, so each record reaches the callback
    // before it is added to the file.
    EXPECT_EQ(collector.records[0].fileBefore, 0u);
    EXPECT_EQ(collector.records[1].fileBefore, 16u);
}

TEST_F(PackerOutputTest, AShortWriteIsReportedOnceAndTheCallbackStillGetsTheBytes) {
    // On Linux, /dev/full opens normally but fails writes as if the disk were full. Where it is
    // missing, the test is skipped.
    if (output.file().Create("/dev/full") != MUXORA_OK) GTEST_SKIP() << "no /dev/full";
    output.Begin(OUTPUT_VIDEO);
    Append("0123456789abcdefXYZ");
    EXPECT_EQ(output.Finish(), MUXORA_OK) << "in the file's buffer";
    EXPECT_EQ(output.file().Flush(), MUXORA_E_FILE);
    EXPECT_EQ(collector.All(), "0123456789abcdefXYZ");
    output.file().Close();
    // A record of the file buffer's size or more is written, and fails, at
    // once.
    ASSERT_EQ(output.file().Create("/dev/full"), MUXORA_OK);
    const std::string large(TargetFile::kBufferSize, 'L');
    output.Begin(OUTPUT_VIDEO);
    // The buffer's capacity is 16, so this reaches the file in 16-byte records. Together they fill
    // the file's own buffer, which forces the failing write by the time Finish returns.
    Append(large);
    EXPECT_EQ(output.Finish(), MUXORA_E_FILE);
    output.file().Close();
    output.Begin(OUTPUT_VIDEO);
    Append("ok");
    EXPECT_EQ(output.Finish(), MUXORA_OK) << "the failure belonged to the earlier record";
}

TEST(TargetFile, CreateWriteAndReplace) {
    ScratchPath path("target");
    TargetFile file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("x"), 1), MUXORA_OK) << "no file: no-op";
    EXPECT_EQ(file.Create(nullptr), MUXORA_E_PARA);
    // The parent directory does not exist and Create does not make it.
    EXPECT_EQ(file.Create((path.str() + "_no_dir/x").c_str()), MUXORA_E_FILE);
    ASSERT_EQ(file.Create(path.c_str()), MUXORA_OK);
    EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("first run"), 9), MUXORA_OK);
    EXPECT_EQ(file.written(), 9u);
    ASSERT_EQ(file.Create(path.c_str()), MUXORA_OK);  // closes and replaces
    EXPECT_EQ(file.written(), 0u);
    EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("new"), 3), MUXORA_OK);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // The shorter second content stands alone, with nothing left of "first run" behind it.
    EXPECT_EQ(ReadWholeFile(path.str()), "new");
}

TEST(TargetFile, WriteAtOverwritesAFieldWrittenAheadAndAppendingGoesOnAtTheEnd) {
    ScratchPath path("write_at");
    TargetFile file;
    auto bytes = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
    // Unlike Write, which does nothing and succeeds without a file, a positioned write needs one.
    EXPECT_EQ(file.WriteAt(0, bytes("x"), 1), MUXORA_E_FILE) << "no file";
    ASSERT_EQ(file.Create(path.c_str()), MUXORA_OK);
    ASSERT_EQ(file.Write(bytes("....mdat"), 8), MUXORA_OK);
    EXPECT_EQ(file.WriteAt(0, bytes("SIZE"), 4), MUXORA_OK);
    // Goes to offset 8, not to 4 where the positioned write ended, so the file now holds the 12
    // bytes "SIZEmdatbody".
    EXPECT_EQ(file.Write(bytes("body"), 4), MUXORA_OK);
    EXPECT_EQ(file.WriteAt(13, bytes("z"), 1), MUXORA_E_FILE) << "a hole past the end";
    // Starts inside the 12 bytes: "DY" replaces "dy" at 10 and 11, and "!" extends the file, so
    // written() becomes 13.
    EXPECT_EQ(file.WriteAt(10, bytes("DY!"), 3), MUXORA_OK) << "runs past the end";
    EXPECT_EQ(file.written(), 13u);
    EXPECT_EQ(file.Write(bytes("+"), 1), MUXORA_OK);
    file.Close();
    EXPECT_EQ(ReadWholeFile(path.str()), "SIZEmdatboDY!+");
}

TEST(TargetFile, ShortWriteIsAFileError) {
    TargetFile file;
    if (file.Create("/dev/full") != MUXORA_OK) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("abc"), 3), MUXORA_OK) << "buffered";
    EXPECT_EQ(file.Close(), MUXORA_E_FILE) << "told at the latest when closed";
    ASSERT_EQ(file.Create("/dev/full"), MUXORA_OK);
    // One byte short of the buffer's size, so this write is only buffered and succeeds. The two
    // bytes after it no longer fit and force the data out.
    const std::vector<uint8_t> large(TargetFile::kBufferSize - 1, 0x47);
    EXPECT_EQ(file.Write(large.data(), static_cast<uint32_t>(large.size())), MUXORA_OK);
    EXPECT_EQ(file.Write(large.data(), 2), MUXORA_E_FILE) << "the call that fills the buffer";
    EXPECT_EQ(file.Write(large.data(), 1), MUXORA_E_FILE) << "and every later one";
    // The failure sticks to the open file, so positioned writes and Close report it as well. Only
    // a new Create starts afresh.
    EXPECT_EQ(file.WriteAt(0, large.data(), 1), MUXORA_E_FILE);
    EXPECT_EQ(file.Close(), MUXORA_E_FILE);
}

TEST(TargetFile, WritesLeaveInLargePiecesInOrder) {
    ScratchPath path("pieces");
    TargetFile file;
    ASSERT_EQ(file.Create(path.c_str()), MUXORA_OK);
    std::string expected;
    // Small writes, one that does not fit what is left, one larger than the
    // buffer, and a positioned write that must see every byte before it.
    const size_t sizes[] = {3, TargetFile::kBufferSize - 10, 20, TargetFile::kBufferSize + 7, 5};
    // Each piece gets its own letter, so pieces written in the wrong order would differ from the
    // expected text.
    char fill = 'a';
    // The first two pieces leave 7 bytes free in the buffer, so the 20 do not fit. The last 5 are
    // small enough to be still buffered when WriteAt comes.
    for (size_t n : sizes) {
        const std::string piece(n, fill++);
        ASSERT_EQ(file.Write(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(n)),
                  MUXORA_OK);
        expected += piece;
    }
    EXPECT_EQ(file.written(), expected.size());
    // Two bytes before the end, so the three written there replace two and add one. The replace on
    // the expected string does the same.
    const uint64_t at = expected.size() - 2;
    ASSERT_EQ(file.WriteAt(at, reinterpret_cast<const uint8_t*>("XYZ"), 3), MUXORA_OK);
    expected.replace(at, 2, "XYZ");
    ASSERT_EQ(file.Write(reinterpret_cast<const uint8_t*>("!"), 1), MUXORA_OK);
    expected += "!";
    EXPECT_EQ(file.Close(), MUXORA_OK);
    EXPECT_EQ(ReadWholeFile(path.str()), expected);
}

TEST(SwitchRequest, PathChecks) {
    // The limit includes the terminating zero, so the longest accepted path has kMaxSwitchPath - 1
    // characters.
    const std::string longest(kMaxSwitchPath - 1, 'p');
    const std::string tooLong(kMaxSwitchPath, 'p');
    const struct {
        const char* path;
        uint32_t rc;
    } cases[] = {
        {nullptr, MUXORA_E_PARA},
        {"", MUXORA_E_PARA},
        {"a", MUXORA_OK},
        {longest.c_str(), MUXORA_OK},
        {tooLong.c_str(), MUXORA_E_OVERFLOW},
    };
    for (const auto& c : cases) {
        SwitchRequest request;
        EXPECT_EQ(request.Request(c.path), c.rc) << (c.path ? strlen(c.path) : 0) << " characters";
        char taken[kMaxSwitchPath];
        // A refused path leaves nothing pending, so the Take that follows must return false for
        // those rows.
        EXPECT_EQ(request.pending(), c.rc == MUXORA_OK);
        ASSERT_EQ(request.Take(taken), c.rc == MUXORA_OK);
        if (c.rc == MUXORA_OK) {
            EXPECT_STREQ(taken, c.path);
        }
    }
}

TEST(SwitchRequest, TheLatestRequestWinsAndTakeOrClearEndsIt) {
    SwitchRequest request;
    char taken[kMaxSwitchPath];
    EXPECT_FALSE(request.Take(taken));
    ASSERT_EQ(request.Request("/rec/first"), MUXORA_OK);
    // Requests are not queued: this one replaces the first, and a single Take leaves nothing
    // behind.
    ASSERT_EQ(request.Request("/rec/second"), MUXORA_OK);
    ASSERT_TRUE(request.Take(taken));
    EXPECT_STREQ(taken, "/rec/second");
    EXPECT_FALSE(request.pending());
    EXPECT_FALSE(request.Take(taken));
    ASSERT_EQ(request.Request("/rec/third"), MUXORA_OK);
    request.Clear();
    EXPECT_FALSE(request.Take(taken));
}

// A path requested on one thread is taken whole on another.
struct RequestLoop {
    SwitchRequest request;
    std::atomic<bool> stop{false};
};

// The two paths differ in length and letter, so a mixture of them would match neither. Both
// strings are built before the loop and stay valid for each request.
void RequestUntilStopped(void* arg) {
    auto* loop = static_cast<RequestLoop*>(arg);
    const std::string a(200, 'a');
    const std::string b(30, 'b');
    for (int i = 0; !loop->stop.load(); ++i) {
        (void)loop->request.Request(i % 2 ? a.c_str() : b.c_str());
    }
}

TEST(SwitchRequest, APathIsTakenWhole) {
    RequestLoop loop;
    ThreadHandle thread = ThreadCreate(RequestUntilStopped, &loop);
    ASSERT_NE(thread, nullptr);
    int taken = 0;
    // Ends after 500 paths or 5000 empty tries with a 1 ms sleep each, so the test cannot wait
    // forever for a thread that gets little time.
    for (int idle = 0; taken < 500 && idle < 5000;) {
        char path[kMaxSwitchPath];
        if (!loop.request.Take(path)) {
            ThreadSleepMs(1);
            ++idle;
            continue;
        }
        ++taken;
        const std::string s(path);
        EXPECT_TRUE(s == std::string(200, 'a') || s == std::string(30, 'b')) << s.size();
    }
    // The thread uses the request inside loop, so it has to be stopped and joined before loop goes
    // out of scope.
    loop.stop = true;
    ThreadJoin(thread);
    ThreadClose(thread);
    // One path is enough to pass, which keeps a slow machine from failing the test.
    EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace muxora
