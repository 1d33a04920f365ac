// What every packer shares, so that a family writes only its packing:
//   - the output: out_ (core/packer_output.h) with its output buffer, the
//     two callback registrations and the target file; the buffer of
//     `outputCapacity` bytes is allocated by Init and freed by Release (a
//     packer that emits its own pieces passes 0 and uses out_.emitter() and
//     out_.file() alone);
//   - the stream header header_, sent once as the header record before the
//     first data record when the family asks for it (UseHeaderRecord);
//   - the stage state (Start sets it; OpenTargetFile sets it running);
//   - the file switch: SwitchTargetFile hands the path to switch_, and
//     SwitchIfPending, called by the family at the frame where a file may
//     change, continues in it through the family's OpenTargetFile;
//   - the pieces of OpenTargetFile and Stop that are the same everywhere
//     (CreateTargetFile, StopOutput).
// Stop, OpenTargetFile, SetMediaInfo and InputFrame stay the family's; its
// destructor calls its own Stop and Release.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZTLMuxora.h"
#include "core/packer_output.h"
#include "core/stage.h"
#include "core/target_file.h"

namespace muxora {

class PackerBase : public TargetPacker {
public:
    // Frees an earlier output buffer and allocates a new one;
    // MUXORA_E_RESOURCE when memory runs short.
    uint32_t Init() override;
    uint32_t Release() override;
    // Selects a callback; a null callback selects none.
    uint32_t SetOutputCallback(OutputDataCallback callback, MUXORA_USER user) override;
    uint32_t RegisterOutputCallback(OutputDataCallback callback, MUXORA_USER user) override;
    uint32_t Start(uint32_t state) override;
    // Keeps the path for SwitchIfPending: MUXORA_E_PARA for a null or empty
    // path or one that names the file being written (replacing it would
    // lose what it holds), MUXORA_E_OVERFLOW for one of kMaxSwitchPath
    // characters or more, MUXORA_E_FILE for one that cannot be created
    // (nothing is kept then).
    uint32_t SwitchTargetFile(const char* path) override;
    uint32_t TakeSwitchFailure() override { return switchFailure_.exchange(MUXORA_OK); }
    int WriteFailureCause() const override { return out_.file().failureCause(); }
    // MUXORA_E_SUPPORT: the header is set once, by SetMediaInfo.
    uint32_t UpdateMediaInfo(const void* header) override;

protected:
    explicit PackerBase(uint32_t outputCapacity) : outputCapacity_(outputCapacity) {}
    ~PackerBase() override = default;
    PackerBase(const PackerBase&) = delete;
    PackerBase& operator=(const PackerBase&) = delete;

    // header_ goes out as the header record (for the 40 bytes of a
    // MediaInfoHeader).
    void UseHeaderRecord() {
        out_.emitter().SetHeaderRecord(reinterpret_cast<const uint8_t*>(&header_),
                                       MUXORA_HEADER_SIZE);
    }
    // A new target file, then the family's Stop for the current one, which
    // the new file replaces: MUXORA_E_PARA for a null path, MUXORA_E_FILE
    // when it cannot be created (nothing changes then). A current file that
    // could not be finished is kept for TakeSwitchFailure.
    uint32_t CreateTargetFile(const char* path);
    // Writes header_ at the start of the target file.
    uint32_t WriteFileHeader() {
        return out_.file().Write(reinterpret_cast<const uint8_t*>(&header_), MUXORA_HEADER_SIZE);
    }
    // Whether the path names a file the packer writes (another thread may
    // ask while the packer writes).
    virtual bool WritesTo(const char* path) const { return out_.file().Names(path); }
    // Takes the pending switch path, at the frame where the file changes;
    // false when none is pending. A path that names the file being written
    // is dropped: writing goes on in it.
    bool TakeSwitch(char (&path)[kMaxSwitchPath]);
    // Continues in the pending switch path through OpenTargetFile; MUXORA_OK
    // when none is pending. A new file that cannot be created leaves the
    // current one going on: the frame is packed there and the failure is
    // kept for TakeSwitchFailure. A new file whose first write fails keeps
    // that failure for the writes of the frame (TargetFile).
    uint32_t SwitchIfPending();
    // A switch that could not be made, for TakeSwitchFailure.
    void NoteSwitchFailure(uint32_t code) { switchFailure_.store(code); }
    // Stopped, file closed, record dropped, header record due again, no
    // switch pending. Returns MUXORA_E_FILE when a write to the file failed.
    uint32_t StopOutput();
    // A legacy stream header taken over into `header`: the video code
    // (device video for "4QZQ", else MPEG-4) and the audio fields; the
    // other fields keep their values.
    static void TakeLegacyHeader(const void* legacy, MediaInfoHeader* header);

    StageState state_{STAGE_STOPPED};
    MediaInfoHeader header_{};
    PackerOutput out_;
    SwitchRequest switch_;

private:
    std::atomic<uint32_t> switchFailure_{MUXORA_OK};
    const uint32_t outputCapacity_;
};

}  // namespace muxora
