/*
 * Drives a FileModeReader over a ten-byte scratch file and checks its progress, errors and
 * shutdown. After Open, Start runs a thread that calls the client's ReadStep again and again; the
 * client reads through the reader and reports progress, which the test thread polls with
 * GetPercent. Stop ends the run, hands back a kept failure and closes the file. The stage state is
 * shared between the test, the reader and the client.
 */
#include "core/file_mode_reader.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "core/platform/platform.h"
#include "core/target_file.h"
#include "support/test_files.h"

namespace muxora {
namespace {

using testing::ScratchPath;

// Reads the file a few bytes a step, as a parser's read loop does.
class ChunkClient : public FileModeReader::Client {
public:
    ChunkClient(FileModeReader& reader, StageState& state) : reader_(reader), state_(state) {}

    // Runs on the reader thread. The ten bytes arrive as steps of 4, 4 and 2; the next step reads
    // nothing and lets endNext choose between another look later and the end of the thread. A
    // return other than MUXORA_OK ends the run.
    uint32_t ReadStep(FileModeReader::Next* next) override {
        if (steps++ == 0) stateAtFirstStep = state_.load();
        uint8_t buffer[4];
        uint32_t n = reader_.Read(buffer, sizeof buffer);
        if (n == 0) {
            ++pauses;
            *next = endNext;
            return MUXORA_OK;
        }
        read.append(reinterpret_cast<const char*>(buffer), n);
        reader_.SetProgress(read.size(), reader_.size());
        return read.size() >= failAfter ? failure : MUXORA_OK;
    }

    // A plain string filled by the reader thread, so tests look at it only once the run has
    // stopped or failed. The atomic counters below may be polled during the run.
    std::string read;
    std::atomic<uint32_t> steps{0};
    std::atomic<uint32_t> pauses{0};
    std::atomic<uint32_t> stateAtFirstStep{0xFF};
    FileModeReader::Next endNext = FileModeReader::Next::kPause;
    // The largest size_t is never reached, so no step fails unless a test lowers it.
    size_t failAfter = ~size_t{0};
    uint32_t failure = MUXORA_OK;

private:
    FileModeReader& reader_;
    StageState& state_;
};

// The reader's answer once the run is over (100 percent or a failure).
uint32_t WaitForEnd(FileModeReader& reader, const StageState& state, uint32_t* percent) {
    uint32_t rc = MUXORA_OK;
    // The limit keeps a stuck run from hanging the test. When it runs out the result can still be
    // MUXORA_OK, so callers must check the percentage as well.
    for (int i = 0; i < 2000; ++i) {
        rc = reader.GetPercent(state, percent);
        if (rc != MUXORA_OK || *percent == 100) break;
        ThreadSleepMs(1);
    }
    return rc;
}

class FileModeReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        TargetFile file;
        ASSERT_EQ(file.Create(path.c_str()), MUXORA_OK);
        ASSERT_EQ(file.Write(reinterpret_cast<const uint8_t*>("0123456789"), 10), MUXORA_OK);
    }

    // The client takes references to the reader and the state, so both are declared before it.
    ScratchPath path{"source"};
    StageState state{STAGE_STOPPED};
    FileModeReader reader;
    ChunkClient client{reader, state};
};

TEST_F(FileModeReaderTest, ReadsTheWholeFileAndEndsAtOneHundredPercent) {
    uint32_t percent = 7;
    EXPECT_EQ(reader.GetPercent(state, &percent), MUXORA_E_STOP);
    // Setting the state by hand gives a running stage without an open file, which separates the
    // precondition error from the stop error above.
    state = STAGE_RUNNING;
    EXPECT_EQ(reader.GetPercent(state, &percent), MUXORA_E_PRECONDITION) << "not in file mode";
    EXPECT_EQ(reader.GetPercent(state, nullptr), MUXORA_E_PARA);
    // Back to stopped, so that the running state seen at the first step can only come from Start.
    state = STAGE_STOPPED;
    ASSERT_EQ(reader.Open(path.c_str()), MUXORA_OK);
    EXPECT_EQ(reader.size(), 10u);
    ASSERT_EQ(reader.Start(state, client), MUXORA_OK);
    EXPECT_EQ(WaitForEnd(reader, state, &percent), MUXORA_OK);
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(client.stateAtFirstStep.load(), uint32_t{STAGE_RUNNING})
        << "the stage runs before the thread starts";
    // At the end the thread keeps looking, after a pause each time.
    while (client.pauses < 2) ThreadSleepMs(1);
    // Stop comes before the look at client.read, as the paused thread is still calling ReadStep
    // until then.
    EXPECT_EQ(reader.Stop(), MUXORA_OK);
    EXPECT_EQ(state.load(), uint32_t{STAGE_STOPPED});
    EXPECT_EQ(client.read, "0123456789");
    EXPECT_FALSE(reader.active());
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(FileModeReaderTest, AFailureEndsTheRunAndIsKeptForGetPercentAndStop) {
    // The first step reads exactly four bytes and so already fails. The percentage still goes to
    // 100, which means that only the return code tells a failed run from a complete one.
    client.failAfter = 4;
    client.failure = MUXORA_E_FILE;
    ASSERT_EQ(reader.Open(path.c_str()), MUXORA_OK);
    ASSERT_EQ(reader.Start(state, client), MUXORA_OK);
    uint32_t percent = 0;
    EXPECT_EQ(WaitForEnd(reader, state, &percent), MUXORA_E_FILE);
    EXPECT_EQ(percent, 100u);
    // Leaves time for a wrong further step to show up in client.read.
    ThreadSleepMs(20);
    EXPECT_EQ(reader.GetPercent(state, &percent), MUXORA_E_FILE) << "kept";
    EXPECT_EQ(client.read, "0123") << "no step after the failure";
    EXPECT_EQ(reader.Stop(), MUXORA_E_FILE);
    EXPECT_EQ(reader.failure(), MUXORA_OK) << "forgotten after Stop";
}

TEST_F(FileModeReaderTest, AFinishedRunEndsItsThreadAndKeepsOneHundredPercent) {
    client.endNext = FileModeReader::Next::kFinished;
    ASSERT_EQ(reader.Open(path.c_str()), MUXORA_OK);
    ASSERT_EQ(reader.Start(state, client), MUXORA_OK);
    uint32_t percent = 0;
    EXPECT_EQ(WaitForEnd(reader, state, &percent), MUXORA_OK);
    ThreadSleepMs(30);
    // One empty read and no more: with kPause the thread would have looked again during the sleep.
    EXPECT_EQ(client.pauses.load(), 1u);
    EXPECT_EQ(reader.GetPercent(state, &percent), MUXORA_OK);
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(state.load(), uint32_t{STAGE_RUNNING}) << "the stage stays running until Stop";
    EXPECT_EQ(reader.Stop(), MUXORA_OK);
}

TEST_F(FileModeReaderTest, OpenAndStartErrors) {
    EXPECT_EQ(reader.Open(nullptr), MUXORA_E_PARA);
    // A failed Open leaves no file behind, so Start is refused and must not touch the state.
    EXPECT_EQ(reader.Open((path.str() + "_missing").c_str()), MUXORA_E_FILE);
    EXPECT_EQ(reader.Start(state, client), MUXORA_E_PRECONDITION) << "no file open";
    EXPECT_EQ(state.load(), uint32_t{STAGE_STOPPED});
}

TEST_F(FileModeReaderTest, ReadAtReadsExactlyOrFails) {
    ASSERT_EQ(reader.Open(path.c_str()), MUXORA_OK);
    uint8_t buffer[4] = {};
    // Offset 6 plus 4 bytes ends exactly at the file size of 10. From offset 8 only two bytes are
    // left, and ReadAt fails where Read would return a short count.
    ASSERT_TRUE(reader.ReadAt(6, 4, buffer));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "6789");
    EXPECT_FALSE(reader.ReadAt(8, 4, buffer)) << "short";
    ASSERT_TRUE(reader.Seek(2));
    EXPECT_EQ(reader.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "23");
}

// A callback on the reader thread may stop the stage; the thread then ends
// by itself, and the owner's Stop cleans up.
class StoppingClient : public FileModeReader::Client {
public:
    explicit StoppingClient(FileModeReader& reader) : reader_(reader) {}
    // Returns MUXORA_OK, so it is the Stop call alone that ends the run. Stop is called here on
    // the very thread it is to end, and a thread cannot wait for itself.
    uint32_t ReadStep(FileModeReader::Next*) override {
        ++steps;
        reader_.Stop();
        return MUXORA_OK;
    }
    std::atomic<uint32_t> steps{0};

private:
    FileModeReader& reader_;
};

TEST_F(FileModeReaderTest, StopOnTheReaderThreadEndsTheRun) {
    StoppingClient stopping(reader);
    ASSERT_EQ(reader.Open(path.c_str()), MUXORA_OK);
    ASSERT_EQ(reader.Start(state, stopping), MUXORA_OK);
    for (int i = 0; i < 1000 && stopping.steps == 0; ++i) ThreadSleepMs(1);
    // A second step would come within this time if the thread had gone on.
    ThreadSleepMs(20);
    EXPECT_EQ(stopping.steps.load(), 1u);
    EXPECT_EQ(state.load(), uint32_t{STAGE_STOPPED});
    // The state is already stopped by the inner call; this second Stop must still succeed and
    // leave the reader closed and inactive.
    EXPECT_EQ(reader.Stop(), MUXORA_OK);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.active());
}

}  // namespace
}  // namespace muxora
