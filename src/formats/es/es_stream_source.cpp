#include "formats/es/es_stream_source.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "codec/start_code.h"

namespace muxora {

namespace {

// A boundary is a start code and its code byte; a search that found none
// resumes this many bytes before the end, where a boundary may be cut.
constexpr size_t kBoundaryTail = 3;
// Bytes kept while no first boundary is found: the longest start code
// (00 00 00 01) without its code byte.
constexpr size_t kUnsyncedKeep = 4;
constexpr uint32_t kAudioStepMs = 40;
// Of a unit too long for any frame, the bytes that still say what it is
// (a slice header, a picture header).
constexpr size_t kUnitHead = 64;

}  // namespace

EsStreamSource::EsStreamSource() = default;

EsStreamSource::~EsStreamSource() { Release(); }

uint32_t EsStreamSource::Init() {
    Release();
    if (!input_.Allocate(kBufferSize) || !frame_.Allocate(kBufferSize)) {
        Release();
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

uint32_t EsStreamSource::Release() {
    input_.Free();
    frame_.Free();
    synced_ = false;
    scanFrom_ = 0;
    return MUXORA_OK;
}

uint32_t EsStreamSource::SetMediaInfo(const void* /*header*/, uint32_t /*targetType*/) { return MUXORA_OK; }

uint32_t EsStreamSource::OpenSourceFile(const char* /*path*/) { return MUXORA_E_SUPPORT; }

uint32_t EsStreamSource::Stop() {
    state_ = STAGE_STOPPED;
    callResult_ = MUXORA_OK;
    // The stream has ended: units held for a look ahead are handled with
    // what there is; what follows the last boundary is its last unit, not
    // searched through its last bytes.
    if (synced_ && input_.size() > 0) {
        ended_ = true;
        SplitUnits();
        ended_ = false;
    }
    if (synced_ && input_.size() > 0) {
        unitHasMoreCodes_ = true;
        HandleUnit(input_.data(), input_.size());
    }
    unitHasMoreCodes_ = false;
    if (frame_.allocated()) FlushPicture();
    const uint32_t rc = TakeCallResult();
    input_.Clear();
    ClearFrame();
    synced_ = false;
    scanFrom_ = 0;
    frameCounter_ = 0;
    runStartMs_ = runEndMs_;
    interval_ = kDefaultIntervalMs;
    periodNum_ = 40;
    periodDen_ = 1;
    periodStartIndex_ = 0;
    periodStartMs_ = 0;
    ResetParse();
    return rc;
}

uint32_t EsStreamSource::InputData(uint32_t dataType, const uint8_t* data, uint32_t length) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    // Bytes of a kind this source does not take would be lost unnoticed.
    if (dataType != INPUT_STREAM && dataType != INPUT_AUDIO_FRAME) return MUXORA_E_PARA;
    if (data == nullptr && length > 0) return MUXORA_E_PARA;
    if (dataType == INPUT_AUDIO_FRAME) return DeliverAudio(data, length);
    if (!input_.allocated() || !frame_.allocated()) return MUXORA_E_PRECONDITION;
    callResult_ = MUXORA_OK;
    if (!input_.Append(data, length)) {
        if (length > kBufferSize) return MUXORA_E_OVERFLOW;
        DropUnitUnderWay();
        input_.Append(data, length);
    }
    const uint32_t rc = SplitUnits();
    const uint32_t result = TakeCallResult();
    return result != MUXORA_OK ? result : rc;
}

uint32_t EsStreamSource::TakeCallResult() {
    const uint32_t rc = callResult_;
    callResult_ = MUXORA_OK;
    return rc;
}

// The unit under way fills the input buffer, so it is longer than any
// frame: its head still tells where a picture begins, the frame it belongs
// to is dropped, and the stream is taken up again at the next boundary.
void EsStreamSource::DropUnitUnderWay() {
    Keep(MUXORA_E_OVERFLOW);
    if (synced_) {
        unitCut_ = true;
        bufferedEnd_ = nullptr;
        HandleUnit(input_.data(), input_.size() < kUnitHead ? input_.size() : kUnitHead);
        unitCut_ = false;
    }
    if (input_.size() > kUnsyncedKeep) input_.Consume(input_.size() - kUnsyncedKeep);
    synced_ = false;
    scanFrom_ = 0;
    unitHasMoreCodes_ = false;
}

// A unit found by the search, which noted any code inside it.
void EsStreamSource::HandleWholeUnit(const uint8_t* unit, size_t length) {
    HandleUnit(unit, length);
    unitHasMoreCodes_ = false;
}

uint32_t EsStreamSource::SplitUnits() {
    uint8_t* data = input_.data();
    if (!synced_) {
        ptrdiff_t first = FindBoundary(data, input_.size(), 0);
        if (first < 0) {
            if (input_.size() > kUnsyncedKeep) input_.Consume(input_.size() - kUnsyncedKeep);
            return UnsyncedResult();
        }
        input_.Consume(static_cast<size_t>(first));
        synced_ = true;
        scanFrom_ = 0;
        unitHasMoreCodes_ = false;
    }
    // The buffer begins with the boundary of the unit under way.
    size_t unit = 0;
    size_t fill = input_.size();
    bufferedEnd_ = data + fill;
    for (;;) {
        size_t from = unit + kBoundaryTail > scanFrom_ ? unit + kBoundaryTail : scanFrom_;
        ptrdiff_t next = from < fill ? FindBoundary(data, fill, from) : -1;
        if (next < 0) {
            scanFrom_ = fill > from + kBoundaryTail ? fill - kBoundaryTail : from;
            break;
        }
        if (!ended_ && WaitsForMore(data + unit, static_cast<size_t>(next) - unit)) {
            // Searched again from this unit when more has come.
            scanFrom_ = unit;
            unitHasMoreCodes_ = false;
            break;
        }
        HandleWholeUnit(data + unit, static_cast<size_t>(next) - unit);
        unit = static_cast<size_t>(next);
    }
    bufferedEnd_ = nullptr;
    input_.Consume(unit);
    scanFrom_ -= unit;
    return MUXORA_OK;
}

ptrdiff_t EsStreamSource::FindCuttingPrefix(const uint8_t* data, size_t length, size_t from,
                                            bool (*cuts)(uint8_t code)) {
    while (from < length) {
        ptrdiff_t found = FindStartCode3(data + from, length - from);
        if (found < 0) return -1;
        size_t prefix = from + static_cast<size_t>(found);
        if (cuts(data[prefix + 3])) return static_cast<ptrdiff_t>(prefix);
        unitHasMoreCodes_ = true;
        from = prefix + 3;
    }
    return -1;
}

void EsStreamSource::AppendToFrame(const uint8_t* unit, size_t length) {
    const size_t at = frame_.size();
    if (!unitCut_ && frame_.Append(unit, length)) {
        NoteUnitCode(frame_.data() + at);
        return;
    }
    if (!frameBroken_ && !unitCut_) Keep(MUXORA_E_OVERFLOW);
    frameBroken_ = true;
}

// Every unit begins with 00 00 01 or 00 00 00 01; its length counts its
// code byte.
void EsStreamSource::NoteUnitCode(const uint8_t* unit) {
    if (unitHasMoreCodes_ || codes_.count == StartCodeRecord::kCapacity) codesWhole_ = false;
    if (!codesWhole_) return;
    const size_t at = static_cast<size_t>(unit - frame_.data()) + (unit[2] == 0 ? 1 : 0);
    codes_.prefix[codes_.count++] = static_cast<uint32_t>(at);
}

void EsStreamSource::DeliverFrame(uint32_t frameType, int64_t presentationMs) {
    info_.frameType = frameType;
    info_.frameInterval = interval_;
    // Kept modulo 2^32 like every millisecond count.
    const int64_t ms = runStartMs_ + (presentationMs > 0 ? presentationMs : 0);
    info_.timeStamp = static_cast<uint32_t>(ms);
    runEndMs_ = std::max(runEndMs_, ms + PeriodsMs(1));
    info_.frameNumber = frameCounter_++;
    // A broken frame was told when it broke.
    if (!frameBroken_) {
        Keep(RunFailureOf(HandOnFrame(frame_.data(), static_cast<uint32_t>(frame_.size()), &info_,
                                      codesWhole_ ? &codes_ : nullptr)));
    }
    ClearFrame();
}

int64_t EsStreamSource::MsOfFrameIndex(int64_t index) const {
    const int64_t from = index - periodStartIndex_;
    const int64_t ms = from >= 0 ? periodStartMs_ + PeriodsMs(from) : periodStartMs_ - PeriodsMs(-from);
    return ms > 0 ? ms : 0;
}

void EsStreamSource::SetFramePeriodFrom(int64_t index, uint64_t numerator, uint64_t denominator) {
    const uint64_t num = periodNum_, den = periodDen_;
    const int64_t startMs = MsOfFrameIndex(index);
    SetFramePeriod(numerator, denominator);
    if (periodNum_ == num && periodDen_ == den) return;
    periodStartIndex_ = index;
    periodStartMs_ = startMs;
}

int64_t EsStreamSource::PeriodsMs(int64_t count) const {
    if (count <= 0) return 0;
    // Both terms of the period are below 2^32, so no product overflows
    // before the count wraps like every millisecond count.
    const uint64_t i = static_cast<uint64_t>(count);
    const uint64_t whole = (i / periodDen_) * periodNum_;
    const uint64_t part = ((i % periodDen_) * periodNum_ + periodDen_ / 2) / periodDen_;
    return static_cast<int64_t>((whole + part) & 0x7FFFFFFFFFFFFFFFull);
}

void EsStreamSource::SetFramePeriod(uint64_t numerator, uint64_t denominator) {
    // 1 ms (1000 frames a second) to 1000 s: other periods are no rate.
    if (numerator == 0 || denominator == 0 || numerator < denominator || numerator / denominator >= 1000000) {
        numerator = 40;
        denominator = 1;
    }
    const uint64_t common = std::gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    while (numerator > 0xFFFFFFFFu || denominator > 0xFFFFFFFFu) {
        numerator >>= 1;
        denominator >>= 1;
    }
    if (numerator == 0 || denominator == 0) {
        numerator = 40;
        denominator = 1;
    }
    periodNum_ = numerator;
    periodDen_ = denominator;
    interval_ = static_cast<float>(static_cast<double>(numerator) / static_cast<double>(denominator));
}

bool EsStreamSource::ShorterThanPeriod(uint64_t numerator, uint64_t denominator) const {
    // Cross products of values below 2^32 and below 2^32 fit 64 bits.
    while (numerator > 0xFFFFFFFFu || denominator > 0xFFFFFFFFu) {
        numerator >>= 1;
        denominator >>= 1;
    }
    return numerator * periodDen_ < periodNum_ * denominator;
}

uint32_t EsStreamSource::DeliverAudio(const uint8_t* data, uint32_t length) {
    info_.timeStamp = audioClock_;
    audioClock_ += kAudioStepMs;
    info_.frameInterval = kDefaultIntervalMs;
    info_.frameType = FRAME_AUDIO;
    return RunFailureOf(HandOnFrame(data, length, &info_));
}

}  // namespace muxora
