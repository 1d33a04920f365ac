// Sequences of C API calls with odd arguments: handles that are null,
// released or made up, parameters out of range, null pointers with
// lengths, paths that cannot be opened, calls in every order; a few
// transforms at once. Every call must answer a code, and every handle is
// released at the end.
#include <cstring>
#include <string>

#include "fuzz_support.h"

using namespace muxora_fuzz;

namespace {

// Upper bound on transforms alive at once; calls on one slot interleave with calls on the others.
constexpr size_t kSlots = 4;

// Returns null or a pointer into *keep, so the caller's string must outlive the library call that
// takes the path. The same choices serve sources and targets, so api.src, the prepared source, can
// also be named as a target.
const char* ConsumePath(FuzzedDataProvider& fdp, std::string* keep) {
    switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return nullptr;
        case 1: *keep = ""; break;
        case 2: *keep = "/nonexistent-dir/x.bin"; break;
        case 3: *keep = std::string(600, 'a'); break;
        case 4: *keep = ScratchPath("api." + std::to_string(fdp.ConsumeIntegralInRange<int>(0, 3))); break;
        default: *keep = ScratchPath("api.src"); break;
    }
    return keep->c_str();
}

}  // namespace

// Each step draws a slot, then a handle, then one of twelve calls. What an input byte means
// depends on the draws before it, so changing the order or range of one draw changes what stored
// inputs do.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    MUXORA_HANDLE handles[kSlots] = {};
    // The callbacks get this address, so it must outlive the handles; the release loop below runs
    // before it goes out of scope.
    Sink sink;
    // A source file for the file-mode starts: the fuzzer's bytes.
    const Bytes file = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 512));
    // Written anew in each run, as a call of an earlier run may have used this path as its target.
    WriteFile(ScratchPath("api.src"), file.data(), file.size());
    for (int n = 0; n < 48 && fdp.remaining_bytes() > 0; ++n) {
        const size_t slot = fdp.ConsumeIntegralInRange<size_t>(0, kSlots - 1);
        MUXORA_HANDLE h = handles[slot];
        // Two of the nine values replace the handle by null or an arbitrary bit pattern. The
        // others keep the slot's handle, which is null while the slot is unfilled.
        switch (fdp.ConsumeIntegralInRange<int>(0, 8)) {
            case 0: h = nullptr; break;
            case 1: h = reinterpret_cast<MUXORA_HANDLE>(fdp.ConsumeIntegral<uintptr_t>()); break;
            default: break;
        }
        std::string path1, path2;
        uint32_t rc = MUXORA_OK;
        switch (fdp.ConsumeIntegralInRange<int>(0, 11)) {
            case 0: {
                MediaInfoHeader header;
                MUXORA_FillMediaInfoHeader(&header, fdp.ConsumeIntegralInRange<uint32_t>(0, 17),
                                           fdp.ConsumeIntegral<uint16_t>() % 0x102, fdp.ConsumeIntegral<uint16_t>());
                // Only the magic is replaced; the other fields stay as filled above.
                if (fdp.ConsumeBool()) std::memcpy(header.magic, fdp.ConsumeBool() ? "4QZQ" : "4MSQ", 4);
                TransformParams params = {fdp.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : &header,
                                          fdp.ConsumeBool() ? MUXORA_HEADER_SIZE : fdp.ConsumeIntegral<uint32_t>(),
                                          fdp.ConsumeIntegralInRange<uint32_t>(0, 9), fdp.ConsumeIntegral<uint32_t>()};
                MUXORA_HANDLE made = nullptr;
                // Filling an occupied slot would lose the only copy of a handle that must still be
                // released. The draws above are spent by then, and rc stays MUXORA_OK.
                if (handles[slot] != nullptr) break;
                rc = ZTL_MUXORA_Create(fdp.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &made,
                                       fdp.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &params);
                if (rc == MUXORA_OK) handles[slot] = made;
                break;
            }
            case 1: {
                // Drawn in its own statement so that the source takes its input before the target;
                // C++ leaves the order of evaluation of arguments open.
                const char* source = ConsumePath(fdp, &path1);
                rc = ZTL_MUXORA_Start(h, source, ConsumePath(fdp, &path2));
                break;
            }
            case 2: rc = ZTL_MUXORA_Stop(h); break;
            case 3:
                rc = ZTL_MUXORA_Release(h);
                // After a successful release every slot is compared with h, since a made-up value
                // could equal a handle kept in another slot. A stale entry would be released again
                // by the final loop, which aborts on an error.
                for (MUXORA_HANDLE& kept : handles) {
                    if (rc == MUXORA_OK && kept == h) kept = nullptr;
                }
                break;
            case 4: {
                const Bytes piece = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 300));
                // One draw in eight pairs a null pointer with a length of up to 65535; an empty
                // piece goes in as null with length 0.
                const bool nullData = fdp.ConsumeIntegralInRange<int>(0, 7) == 0;
                rc = ZTL_MUXORA_InputData(h, fdp.ConsumeIntegralInRange<uint32_t>(0, 6),
                                          nullData || piece.empty() ? nullptr : piece.data(),
                                          nullData ? fdp.ConsumeIntegral<uint16_t>() : static_cast<uint32_t>(piece.size()));
                break;
            }
            case 5: rc = ZTL_MUXORA_GetOututData(h, 1, 2, 3); break;
            case 6: {
                SwitchParams sp;
                std::memset(&sp, 0, sizeof sp);
                sp.switchMode = fdp.ConsumeIntegralInRange<uint32_t>(1, 3);
                sp.intervalMinutes = fdp.ConsumeIntegral<uint32_t>();
                sp.nameMode = fdp.ConsumeIntegralInRange<uint32_t>(1, 3);
                const std::string prefix = fdp.ConsumeBool() ? ScratchPath("cut") : fdp.ConsumeRandomLengthString(140);
                // A prefix of up to 127 bytes is followed by a zero from the memset. From 128
                // bytes on, exactly 128 are copied and no terminator is added.
                std::memcpy(sp.filePrefix, prefix.data(), prefix.size() < 128 ? prefix.size() : 128);
                rc = ZTL_MUXORA_AutoSwitch(h, fdp.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : &sp);
                break;
            }
            case 7: rc = ZTL_MUXORA_ManualSwitch(h, ConsumePath(fdp, &path1)); break;
            case 8:
                rc = ZTL_MUXORA_RegisterOutputDataCallBack(h, fdp.ConsumeBool() ? SinkCallback : nullptr,
                                                           reinterpret_cast<MUXORA_USER>(&sink));
                break;
            case 9:
                rc = ZTL_MUXORA_RegisterOutputDataCallBackEx(h, SinkCallback, reinterpret_cast<MUXORA_USER>(&sink));
                break;
            case 10: {
                uint32_t percent = 0;
                rc = ZTL_MUXORA_GetTransPercent(h, fdp.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : &percent);
                break;
            }
            default:
                if (ZTL_MUXORA_GetVersion() != MUXORA_VERSION) std::abort();
                break;
        }
        // A code from the table, nothing else.
        if (rc != MUXORA_OK && (rc < MUXORA_E_HANDLE || rc > MUXORA_E_FILE)) std::abort();
    }
    for (MUXORA_HANDLE h : handles) {
        if (h != nullptr && ZTL_MUXORA_Release(h) != MUXORA_OK) std::abort();
    }
    return 0;
}
