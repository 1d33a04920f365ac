// The callback registrations and the header-once rule.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/output_emitter.h"
#include "core/platform/platform.h"

namespace muxora {
namespace {

// Drives OutputEmitter through a callback that copies what it receives into the global g_records,
// then compares the whole sequence as one compact string. The fixture empties that list and sets a
// six-byte header record before each test, so a test starts with the header due and no callback
// registered. The threaded test at the end uses no log: one thread emits while the main thread
// changes the registration, and atomic counters record mismatched pairs of function and user
// value.
struct Record {
    int sink;
    uint32_t type;
    std::string bytes;
};

// Two sinks, told apart by their user value.
std::vector<Record> g_records;

// The bytes are copied during the call, so the log does not depend on how long pData stays valid
// afterwards.
void Sink(OutputData* out, MUXORA_USER user) {
    g_records.push_back({static_cast<int>(user), out->dataType,
                         std::string(reinterpret_cast<const char*>(out->pData), out->dataLength)});
}

const uint8_t kHeader[] = {'I', 'M', 'Z', 'Q', 2, 0};

class OutputEmitterTest : public ::testing::Test {
protected:
    // g_records is global and outlives the fixture, so records of an earlier test would otherwise
    // show up in this one's log.
    void SetUp() override {
        g_records.clear();
        emitter.SetHeaderRecord(kHeader, sizeof kHeader);
    }
    void Emit(const char* text, uint32_t type) {
        emitter.Emit(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)),
                     type);
    }
    // Each record becomes "sink:type:bytes" and a space, so "v1" sent as OUTPUT_VIDEO to sink 1
    // reads "1:2:v1 ". The header is shown as "hdr" because its bytes include a zero.
    std::string Log() const {
        std::string s;
        for (const Record& r : g_records) {
            s += std::to_string(r.sink) + ":" + std::to_string(r.type) + ":" +
                 (r.type == OUTPUT_HEADER ? std::string("hdr") : r.bytes) + " ";
        }
        return s;
    }
    OutputEmitter emitter;
};

TEST_F(OutputEmitterTest, HeaderGoesOutOnceBeforeTheFirstDataRecord) {
    emitter.Register(Sink, 1);
    Emit("v1", OUTPUT_VIDEO);
    Emit("a1", OUTPUT_AUDIO);
    Emit("p1", OUTPUT_PRIVATE);
    EXPECT_EQ(Log(), "1:1:hdr 1:2:v1 1:3:a1 1:4:p1 ");
    ASSERT_FALSE(g_records.empty());
    // The length 6 is passed explicitly, since the zero at the end of kHeader would cut a C string
    // short.
    EXPECT_EQ(g_records[0].bytes, std::string(reinterpret_cast<const char*>(kHeader), 6));
}

TEST_F(OutputEmitterTest, ResetSendsTheHeaderAgainButRegisteringAnewDoesNot) {
    emitter.Register(Sink, 1);
    Emit("v1", OUTPUT_VIDEO);
    // Replacing the callback leaves the header marked as sent, so sink 2 gets "v2" with no header
    // before it until ResetHeader is called.
    emitter.Register(Sink, 2);
    Emit("v2", OUTPUT_VIDEO);
    emitter.ResetHeader();
    EXPECT_FALSE(emitter.headerSent());
    Emit("v3", OUTPUT_VIDEO);
    EXPECT_EQ(Log(), "1:1:hdr 1:2:v1 2:2:v2 2:1:hdr 2:2:v3 ");
}

TEST_F(OutputEmitterTest, WithoutACallbackNothingIsSentAndTheHeaderStaysDue) {
    // This record is dropped, not queued: it is absent from the log after a callback is
    // registered.
    Emit("lost", OUTPUT_VIDEO);
    emitter.EmitHeaderIfDue();
    EXPECT_FALSE(emitter.headerSent());
    EXPECT_FALSE(emitter.HasCallback());
    emitter.Register(Sink, 1);
    EXPECT_TRUE(emitter.HasCallback());
    Emit("v1", OUTPUT_VIDEO);
    EXPECT_EQ(Log(), "1:1:hdr 1:2:v1 ");
}

TEST_F(OutputEmitterTest, HeaderIfDueSendsItOnce) {
    emitter.Register(Sink, 1);
    emitter.EmitHeaderIfDue();
    emitter.EmitHeaderIfDue();
    Emit("v1", OUTPUT_VIDEO);
    EXPECT_EQ(Log(), "1:1:hdr 1:2:v1 ");
}

TEST_F(OutputEmitterTest, NoHeaderRecordMeansDataOnly) {
    // A null pointer means no header record, even with a length of 40.
    emitter.SetHeaderRecord(nullptr, 40);
    emitter.Register(Sink, 1);
    Emit("m1", OUTPUT_ANY);
    EXPECT_EQ(Log(), "1:0:m1 ");
}

// Which registration the output reaches after a sequence of registrations.
TEST_F(OutputEmitterTest, OutputGoesToTheSelectedRegistrationOnly) {
    enum Op { FIRST_A, FIRST_NULL, SECOND_B, SECOND_NULL };
    const struct {
        std::vector<Op> ops;
        const char* log;
    } cases[] = {
        {{FIRST_A}, "1:1:hdr 1:2:x "},
        {{SECOND_B}, "2:1:hdr 2:2:x "},
        {{FIRST_A, SECOND_B}, "2:1:hdr 2:2:x "},
        {{SECOND_B, FIRST_A}, "1:1:hdr 1:2:x "},
        {{FIRST_A, FIRST_NULL}, ""},
        {{FIRST_A, SECOND_NULL}, ""},  // the second clears the first
        {{SECOND_B, FIRST_NULL}, ""},  // the first clears the second
        {{SECOND_B, SECOND_NULL}, ""},
    };
    for (const auto& c : cases) {
        // Each row needs a new emitter, because a registration or a sent header left from the row
        // before would change its log.
        OutputEmitter e;
        e.SetHeaderRecord(kHeader, sizeof kHeader);
        g_records.clear();
        for (Op op : c.ops) {
            if (op == FIRST_A) e.Register(Sink, 1);
            if (op == FIRST_NULL) e.Register(nullptr, 1);
            if (op == SECOND_B) e.SetSecond(Sink, 2);
            if (op == SECOND_NULL) e.SetSecond(nullptr, 2);
        }
        e.Emit(reinterpret_cast<const uint8_t*>("x"), 1, OUTPUT_VIDEO);
        EXPECT_EQ(Log(), c.log) << "after " << c.ops.size() << " registrations";
    }
}

// A registration changed while another thread emits reaches it whole: each
// function always gets its own user value.
std::atomic<uint32_t> g_torn{0};
// Counts callbacks so that the test can wait until the emitting thread has really delivered
// something.
std::atomic<uint32_t> g_calls{0};
void SinkA(OutputData*, MUXORA_USER user) {
    if (user != 0xA) g_torn.fetch_add(1);
    g_calls.fetch_add(1);
}
void SinkB(OutputData*, MUXORA_USER user) {
    if (user != 0xB) g_torn.fetch_add(1);
    g_calls.fetch_add(1);
}

// Lives on the test's stack and is used by the thread, so the thread must be joined before the
// test returns.
struct EmitLoop {
    OutputEmitter* emitter;
    std::atomic<bool> stop{false};
};

void EmitUntilStopped(void* arg) {
    auto* loop = static_cast<EmitLoop*>(arg);
    const uint8_t byte = 0;
    while (!loop->stop.load()) loop->emitter->Emit(&byte, 1, OUTPUT_VIDEO);
}

TEST(OutputEmitterThreads, RegistrationIsHandedOverWhole) {
    OutputEmitter emitter;
    emitter.Register(SinkA, 0xA);
    EmitLoop loop{&emitter};
    g_torn = 0;
    g_calls = 0;
    ThreadHandle thread = ThreadCreate(EmitUntilStopped, &loop);
    ASSERT_NE(thread, nullptr);
    // Each call replaces the other registration, so the target flips between SinkA with 0xA and
    // SinkB with 0xB while the thread emits. A function paired with the other's value would raise
    // g_torn.
    for (int i = 0; i < 20000; ++i) {
        if (i % 2) {
            emitter.Register(SinkA, 0xA);
        } else {
            emitter.SetSecond(SinkB, 0xB);
        }
    }
    while (g_calls.load() < 1000) ThreadSleepMs(1);
    // Must come before the join, as the thread leaves its loop only when it sees this flag.
    loop.stop = true;
    ThreadJoin(thread);
    ThreadClose(thread);
    EXPECT_EQ(g_torn.load(), 0u);
}

}  // namespace
}  // namespace muxora
