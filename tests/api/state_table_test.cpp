// The transform's state machine: what every operation answers in every state.
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

// The values index the rows of kExpected and kStateNames, so a new state goes before kStateCount,
// with its row and name at the same position.
enum State { NEVER_STARTED, RUNNING_STREAM, RUNNING_TARGET_FILE, RUNNING_SOURCE_FILE,
             FAILED_START, STOPPED, kStateCount };
const char* const kStateNames[] = {"never started", "running, stream mode",
                                   "running with a target file", "running from a source file",
                                   "after a start whose target file failed", "stopped"};

// The columns of kExpected and the entries of kOpNames follow this order.
enum Op { AUTO_SWITCH, REGISTER, START, STOP, INPUT, MANUAL_SWITCH, PERCENT, GET_OUTPUT,
          RELEASE, kOpCount };
const char* const kOpNames[] = {"auto switch", "register", "start", "stop", "input data",
                                "manual switch", "get percent", "get output", "release"};

constexpr uint32_t OK = MUXORA_OK;
constexpr uint32_t PRE = MUXORA_E_PRECONDITION;
constexpr uint32_t STP = MUXORA_E_STOP;
constexpr uint32_t SUP = MUXORA_E_SUPPORT;

// clang-format off
const uint32_t kExpected[kStateCount][kOpCount] = {
    //                  auto  reg  start stop input manual pct  getout release
    /* never started */ {OK,  OK,  OK,   PRE, PRE,  PRE,   PRE, SUP,   OK},
    /* stream mode   */ {PRE, OK,  PRE,  OK,  OK,   PRE,   PRE, SUP,   OK},
    /* target file   */ {PRE, OK,  PRE,  OK,  OK,   OK,    PRE, SUP,   OK},
    /* source file   */ {PRE, OK,  PRE,  OK,  PRE,  PRE,   OK,  SUP,   OK},
    /* failed start  */ {OK,  OK,  OK,   PRE, PRE,  PRE,   PRE, SUP,   OK},  // as never started
    /* stopped       */ {OK,  OK,  OK,   PRE, STP,  STP,   STP, SUP,   OK},
};
// clang-format on

void Ignore(OutputData*, MUXORA_USER) {}

// Brings a handle fresh from Create into the wanted state through exported calls, plus one planted
// result for the failing start. ASSERT_EQ needs a void function and returns from this one only, so
// the caller still goes on to Apply after a failed entry.
void Enter(MUXORA_HANDLE h, State state) {
    switch (state) {
        case NEVER_STARTED: break;
        case RUNNING_STREAM: ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, nullptr), OK); break;
        case RUNNING_TARGET_FILE: ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, "/rec/a.ts"), OK); break;
        case RUNNING_SOURCE_FILE: ASSERT_EQ(ZTL_MUXORA_Start(h, "/rec/in.ps", nullptr), OK); break;
        case FAILED_START:
            // Planted after Create, which makes the packer, and before Start, which has to report
            // it.
            DoubleStages::lastPacker->openResult = MUXORA_E_FILE;
            ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, "/rec/a.ts"), MUXORA_E_FILE);
            break;
        case STOPPED:
            // The stop has to follow a real start: kExpected has input answer MUXORA_E_STOP here,
            // but MUXORA_E_PRECONDITION when never started.
            ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, nullptr), OK);
            ASSERT_EQ(ZTL_MUXORA_Stop(h), OK);
            break;
        default: FAIL();
    }
}

// Makes one call with fixed arguments, so that between rows only the state of h can change the
// answer.
uint32_t Apply(MUXORA_HANDLE h, Op op) {
    static const SwitchParams kSwitch = {2, 1, 2, "/rec/cut"};
    static const uint8_t kData[4] = {0, 0, 1, 0xBA};
    uint32_t percent = 0;
    switch (op) {
        case AUTO_SWITCH: return ZTL_MUXORA_AutoSwitch(h, &kSwitch);
        case REGISTER: return ZTL_MUXORA_RegisterOutputDataCallBack(h, Ignore, 5);
        // Both paths are null, so no target file is asked for. That is why the failed start row
        // can expect OK although Enter left openResult at MUXORA_E_FILE.
        case START: return ZTL_MUXORA_Start(h, nullptr, nullptr);
        case STOP: return ZTL_MUXORA_Stop(h);
        case INPUT: return ZTL_MUXORA_InputData(h, INPUT_STREAM, kData, sizeof kData);
        case MANUAL_SWITCH: return ZTL_MUXORA_ManualSwitch(h, "/rec/b.ts");
        case PERCENT: return ZTL_MUXORA_GetTransPercent(h, &percent);
        case GET_OUTPUT: return ZTL_MUXORA_GetOututData(h, 1, 2, 3);
        case RELEASE: return ZTL_MUXORA_Release(h);
        // Reached by an Op without a case, such as one newly added before kOpCount.
        default: return 0xDEADBEEFu;
    }
}

// Runs 6 states by 9 operations, 54 pairs, each on its own transform so that no operation sees
// what an earlier one left behind.
TEST(StateTable, EveryOperationInEveryState) {
    ScopedDoubleStages doubles;
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 4096};
    for (int s = 0; s < kStateCount; ++s) {
        for (int op = 0; op < kOpCount; ++op) {
            MUXORA_HANDLE h = nullptr;
            ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), OK);
            Enter(h, static_cast<State>(s));
            EXPECT_EQ(Apply(h, static_cast<Op>(op)), kExpected[s][op])
                << kOpNames[op] << " when " << kStateNames[s];
            // RELEASE has already given up the handle; in the other columns the release must still
            // succeed, whatever the operation answered.
            if (op != RELEASE) {
                EXPECT_EQ(ZTL_MUXORA_Release(h), OK);
            }
        }
    }
}

}  // namespace
}  // namespace muxora::testing
