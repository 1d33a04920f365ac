// What the three bare elementary-stream sources share: the 2 MiB input and
// frame buffers, cutting the stream into units at the boundaries a subclass
// recognises, the frame period, the made-up audio clock, and delivering
// frames with their presentation times.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTLMuxora.h"
#include "codec/start_code.h"
#include "core/parser_base.h"
#include "formats/es/es_buffer.h"

namespace muxora {

class EsStreamSource : public StreamParserBase {
public:
    static constexpr size_t kBufferSize = 0x200000;
    static constexpr float kDefaultIntervalMs = 40.0f;

    EsStreamSource();
    ~EsStreamSource() override;

    uint32_t Init() override;
    uint32_t Release() override;
    // The header is not used; MUXORA_OK in every case.
    uint32_t SetMediaInfo(const void* header, uint32_t targetType) override;
    // MUXORA_E_SUPPORT in every case.
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;

protected:
    // Offset of the first boundary that starts at or after `from` and is
    // complete in data[0, length) (its code byte included), or -1. May look
    // at the byte before `from`. Searches through FindCuttingPrefix.
    virtual ptrdiff_t FindBoundary(const uint8_t* data, size_t length, size_t from) = 0;
    // One whole unit, from its boundary up to the next one.
    virtual void HandleUnit(const uint8_t* unit, size_t length) = 0;
    // At the end of the stream: hand on the picture still being assembled.
    virtual void FlushPicture() = 0;
    // Drops the subclass's parse state at Stop.
    virtual void ResetParse() = 0;
    // The answer to stream data while no boundary has been found yet.
    virtual uint32_t UnsyncedResult() const { return MUXORA_OK; }
    // Whether the whole unit at `unit` waits for more of the stream behind
    // it (bufferedEnd_ is set) before it is handled: a source that looks
    // ahead decides on the same bytes however the stream is cut. Never
    // asked once the stream has ended.
    virtual bool WaitsForMore(const uint8_t* /*unit*/, size_t /*length*/) const { return false; }

    // Offset of the first 00 00 01 at or after `from` whose code byte (the
    // byte after it, always inside data) makes `cuts` true, or -1. Notes a
    // 00 00 01 passed over: the unit under way holds more than its own.
    ptrdiff_t FindCuttingPrefix(const uint8_t* data, size_t length, size_t from, bool (*cuts)(uint8_t code));

    // Appends a unit to the frame under assembly; a frame that a unit does
    // not fit, or that gets only the head of a unit, is broken.
    void AppendToFrame(const uint8_t* unit, size_t length);
    void ClearFrame() {
        frame_.Clear();
        frameBroken_ = false;
        codes_.count = 0;
        codesWhole_ = true;
    }
    // Hands the frame under assembly on, stamped with its presentation
    // time (a time before 0 is stamped 0), then empties it. A broken frame
    // is never handed on in part: it is dropped; the call in which it broke
    // answered MUXORA_E_OVERFLOW.
    void DeliverFrame(uint32_t frameType, int64_t presentationMs);
    // The presentation time of the picture shown `index` frame periods
    // after the first, kept exact and rounded in integers (29.97 fps: 0,
    // 33, 67, 100 ...); 0 before the first.
    int64_t MsOfFrameIndex(int64_t index) const;
    // The frame period as the stream gives it: `numerator` / `denominator`
    // milliseconds (40 when it is no usable period).
    void SetFramePeriod(uint64_t numerator, uint64_t denominator);
    // A period that changes from picture `index` on (streams joined at a
    // new sequence): the pictures before keep their times, the clock goes
    // on from there at the new period.
    void SetFramePeriodFrom(int64_t index, uint64_t numerator, uint64_t denominator);
    // `count` frame periods, exact and rounded in integers.
    int64_t PeriodsMs(int64_t count) const;
    // True when numerator / denominator ms is shorter than the period.
    bool ShorterThanPeriod(uint64_t numerator, uint64_t denominator) const;

    // The input buffered behind the unit being handled ends here: a source
    // may look ahead into it (null: nothing is buffered).
    const uint8_t* bufferedEnd_ = nullptr;
    bool ended_ = false;  // Stop hands on what is held

    float interval_ = kDefaultIntervalMs;
    uint64_t periodNum_ = 40;
    uint64_t periodDen_ = 1;
    // Where the current period took over: its first picture and its time.
    int64_t periodStartIndex_ = 0;
    int64_t periodStartMs_ = 0;
    FrameInfo info_{};

private:
    uint32_t SplitUnits();
    uint32_t DeliverAudio(const uint8_t* data, uint32_t length);
    void DropUnitUnderWay();
    void HandleWholeUnit(const uint8_t* unit, size_t length);
    void NoteUnitCode(const uint8_t* unit);
    // Keeps the first failure of the call: a write that failed, a frame
    // that did not fit.
    void Keep(uint32_t rc) {
        if (callResult_ == MUXORA_OK) callResult_ = rc;
    }
    uint32_t TakeCallResult();

    EsBuffer input_;
    EsBuffer frame_;
    bool synced_ = false;
    bool frameBroken_ = false;
    bool unitCut_ = false;  // the unit being handled is only its head
    // The unit under way holds a 00 00 01 besides its own, or was not
    // searched to its end.
    bool unitHasMoreCodes_ = false;
    // The start codes of the frame under assembly, handed on with it while
    // they are all there.
    StartCodeRecord codes_;
    bool codesWhole_ = true;
    uint32_t callResult_ = MUXORA_OK;
    size_t scanFrom_ = 0;  // where the search for the next boundary resumes
    uint32_t audioClock_ = 0;
    // Time stamps continue across Stop: a run starts where the last ended.
    int64_t runStartMs_ = 0;
    int64_t runEndMs_ = 0;
    uint32_t frameCounter_ = 0;
};

}  // namespace muxora
