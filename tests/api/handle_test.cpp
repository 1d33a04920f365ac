// The handle checks of every exported function and the table's 500 slots.
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "api/handle_table.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. If Create fails and
// leaves h alone, the caller gets nullptr, which only some of the tests check for.
MUXORA_HANDLE CreatePsToTs() {
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    TransformParams params{header.data(), 40, SF_TS, 0};
    MUXORA_HANDLE h = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    return h;
}

void IgnoreOutput(OutputData*, MUXORA_USER) {}

// Every function that takes a handle, with otherwise good arguments.
const std::vector<std::pair<const char*, std::function<uint32_t(MUXORA_HANDLE)>>>& Calls() {
    // These are static so that the lambdas below can use them without a capture, and so that they
    // outlive this call, since the table is built once and kept.
    static const SwitchParams kSwitch = {2, 1, 2, "/tmp/muxora_cut"};
    static const uint8_t kData[4] = {0, 0, 1, 0xBA};
    static uint32_t percent = 0;
    // The list suits only handles that must be refused: run on a live one, Release would free it
    // and the entries after it would see a dead handle. GetTransPercent appears twice to show that
    // a bad handle is reported whether or not the output pointer is null.
    static const std::vector<std::pair<const char*, std::function<uint32_t(MUXORA_HANDLE)>>> calls = {
        {"Start", [](MUXORA_HANDLE h) { return ZTL_MUXORA_Start(h, nullptr, nullptr); }},
        {"Stop", [](MUXORA_HANDLE h) { return ZTL_MUXORA_Stop(h); }},
        {"Release", [](MUXORA_HANDLE h) { return ZTL_MUXORA_Release(h); }},
        {"InputData", [](MUXORA_HANDLE h) { return ZTL_MUXORA_InputData(h, 0, kData, 4); }},
        {"GetOututData", [](MUXORA_HANDLE h) { return ZTL_MUXORA_GetOututData(h, 0, 0, 0); }},
        {"AutoSwitch", [](MUXORA_HANDLE h) { return ZTL_MUXORA_AutoSwitch(h, &kSwitch); }},
        {"ManualSwitch", [](MUXORA_HANDLE h) { return ZTL_MUXORA_ManualSwitch(h, "/tmp/x"); }},
        {"Register",
         [](MUXORA_HANDLE h) { return ZTL_MUXORA_RegisterOutputDataCallBack(h, IgnoreOutput, 1); }},
        {"RegisterEx",
         [](MUXORA_HANDLE h) { return ZTL_MUXORA_RegisterOutputDataCallBackEx(h, IgnoreOutput, 1); }},
        {"GetTransPercent", [](MUXORA_HANDLE h) { return ZTL_MUXORA_GetTransPercent(h, &percent); }},
        {"GetTransPercent(null)",
         [](MUXORA_HANDLE h) { return ZTL_MUXORA_GetTransPercent(h, nullptr); }},
    };
    return calls;
}

// One transform stays live throughout, so that the near-miss addresses lie close to an occupied
// slot and any damage to it can be seen at the end. The second handle is a real slot address whose
// transform is gone.
TEST(Handle, BadHandlesAreRefusedByEveryFunction) {
    ScopedDoubleStages doubles;
    MUXORA_HANDLE live = CreatePsToTs();
    ASSERT_NE(live, nullptr);
    MUXORA_HANDLE released = CreatePsToTs();
    ASSERT_EQ(ZTL_MUXORA_Release(released), MUXORA_OK);
    // Addresses near the table, computed as numbers.
    const uintptr_t h = reinterpret_cast<uintptr_t>(live);
    // Integer arithmetic is used because forming a pointer before the start of an array is
    // undefined in C++, even if it is never read.
    const uintptr_t first = reinterpret_cast<uintptr_t>(HandleSlots());
    // Valid handles are first + i * slot for i from 0 to 499. So i = 500 is the first address past
    // the end, and 499 * slot + 1 is within the table's range but not on a slot boundary.
    const uintptr_t slot = sizeof(HandleSlot);
    auto at = [](uintptr_t address) { return reinterpret_cast<MUXORA_HANDLE>(address); };
    int local = 0;
    const struct {
        const char* name;
        MUXORA_HANDLE handle;
    } handles[] = {
        {"null", nullptr},
        {"h + 4", at(h + 4)},
        {"h - 1", at(h - 1)},
        {"one slot before the table", at(first - slot)},
        {"one slot past the table", at(first + kHandleSlotCount * slot)},
        {"inside the last slot", at(first + (kHandleSlotCount - 1) * slot + 1)},
        {"a stack address", &local},
        {"released", released},
    };
    // Eight handles times eleven calls gives 88 checks. EXPECT lets the loop go on after a
    // mismatch, and the message names the pair. The loop's h hides the numeric h above.
    for (const auto& h : handles) {
        for (const auto& call : Calls()) {
            EXPECT_EQ(call.second(h.handle), MUXORA_E_HANDLE) << call.first << " with " << h.name;
        }
    }
    // The live transform was not touched by any of it.
    EXPECT_EQ(ZTL_MUXORA_GetOututData(live, 0, 0, 0), MUXORA_E_SUPPORT);
    // Release is called here without a Stop first, so a started transform must accept it.
    EXPECT_EQ(ZTL_MUXORA_Start(live, nullptr, nullptr), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(live), MUXORA_OK);
}

// A handle is the address of its slot, and an empty table is filled from slot 0 upwards. The test
// therefore depends on earlier tests having released all their handles.
TEST(Handle, TheFirstAndLastSlotsAreValidHandles) {
    ScopedDoubleStages doubles;
    std::vector<MUXORA_HANDLE> handles;
    for (uint32_t i = 0; i < kHandleSlotCount; ++i) handles.push_back(CreatePsToTs());
    HandleSlot* slots = HandleSlots();
    EXPECT_EQ(handles.front(), static_cast<MUXORA_HANDLE>(&slots[0]));
    EXPECT_EQ(handles.back(), static_cast<MUXORA_HANDLE>(&slots[kHandleSlotCount - 1]));
    // MUXORA_E_SUPPORT rather than MUXORA_E_HANDLE shows that the last slot passed the handle
    // check and the call reached the transform.
    EXPECT_EQ(ZTL_MUXORA_GetOututData(&slots[kHandleSlotCount - 1], 0, 0, 0), MUXORA_E_SUPPORT);

    // The 501st: refused, the caller's variable left as it was.
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    TransformParams params{header.data(), 40, SF_TS, 0};
    // Pointing h at a local makes any write visible, whether of nullptr or of a slot address.
    int sentinel = 0;
    MUXORA_HANDLE h = &sentinel;
    EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_E_RESOURCE);
    EXPECT_EQ(h, static_cast<MUXORA_HANDLE>(&sentinel));

    // A freed slot is handed out again, the same address as before.
    ASSERT_EQ(ZTL_MUXORA_Release(handles[137]), MUXORA_OK);
    // With 499 slots in use, number 137 is the only one free, so Create has no other choice. The
    // old handles[137] is valid again, and the loop below releases it once along with the others.
    EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    EXPECT_EQ(h, handles[137]);
    for (MUXORA_HANDLE each : handles) EXPECT_EQ(ZTL_MUXORA_Release(each), MUXORA_OK);
}

TEST(Handle, AFailedCreateLeavesTheVariableAndTheSlotAlone) {
    ScopedDoubleStages doubles;
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const struct {
        const char* name;
        TransformParams params;
        bool nullParams;
        uint32_t rc;
    } cases[] = {
        {"null params", {}, true, MUXORA_E_PARA},
        {"target type 0", {header.data(), 40, 0, 0}, false, MUXORA_E_SUPPORT},
    };
    for (const auto& c : cases) {
        int sentinel = 0;
        MUXORA_HANDLE h = &sentinel;
        EXPECT_EQ(ZTL_MUXORA_Create(&h, c.nullParams ? nullptr : &c.params), c.rc) << c.name;
        EXPECT_EQ(h, static_cast<MUXORA_HANDLE>(&sentinel)) << c.name;
    }
    // cases[1] alone would give MUXORA_E_SUPPORT, so MUXORA_E_PARA here shows that the null output
    // pointer is reported ahead of the bad target type.
    EXPECT_EQ(ZTL_MUXORA_Create(nullptr, &cases[1].params), MUXORA_E_PARA);
    // Had one of the three failed calls kept its slot, this handle would be slot 1 or later.
    MUXORA_HANDLE first = CreatePsToTs();
    EXPECT_EQ(first, static_cast<MUXORA_HANDLE>(&HandleSlots()[0])) << "slot 0 stayed free";
    EXPECT_EQ(ZTL_MUXORA_Release(first), MUXORA_OK);
}

// The return code depends on the transform's state, not on the pointer: each state before the
// final Stop is queried with and without a place for the result.
TEST(Handle, PercentWithANullPointerStillGivesTheContextsCode) {
    ScopedDoubleStages doubles;
    MUXORA_HANDLE h = CreatePsToTs();
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, nullptr), MUXORA_E_PRECONDITION);  // never started
    ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, nullptr), MUXORA_OK);
    // 7 matches none of the expected results, so the check below proves that the value is written
    // even though the call returns an error.
    uint32_t percent = 7;
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, &percent), MUXORA_E_PRECONDITION);
    EXPECT_EQ(percent, 0xFFFFFFFFu) << "no source file";
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, nullptr), MUXORA_E_PRECONDITION);
    ASSERT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK);
    // The same handle is started again after Stop, this time with a source path, which turns the
    // result from MUXORA_E_PRECONDITION into MUXORA_OK.
    ASSERT_EQ(ZTL_MUXORA_Start(h, "/src/file", nullptr), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, &percent), MUXORA_OK);
    EXPECT_EQ(percent, 42u) << "the parser's share";
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, nullptr), MUXORA_OK);
    ASSERT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK);
    percent = 7;
    // As with the missing source file, an error code does not mean that percent was left alone:
    // here it is overwritten with 0.
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, &percent), MUXORA_E_STOP);
    EXPECT_EQ(percent, 0u) << "a stopped transform reports 0";
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
}

}  // namespace
}  // namespace muxora::testing
