#include "formats/es/mpeg4_es_source.h"

#include <cmath>

#include "codec/mpeg4_analysis.h"

namespace muxora {

namespace {

bool AnyCode(uint8_t /*code*/) { return true; }

bool IsLayerHeader(uint32_t code) {
    return code == MPEG4_VOS || (code >= MPEG4_VOL_FIRST && code <= MPEG4_VOL_LAST);
}

// vop_coding_type to frame type; a sprite VOP ends no frame.
constexpr uint32_t kVopFrameTypes[4] = {FRAME_I, FRAME_P, FRAME_B, 0};

}  // namespace

ptrdiff_t Mpeg4EsSource::FindBoundary(const uint8_t* data, size_t length, size_t from) {
    return FindCuttingPrefix(data, length, from, AnyCode);
}

void Mpeg4EsSource::HandleUnit(const uint8_t* unit, size_t length) {
    if (length < 4) return;
    uint32_t code = unit[3];
    uint32_t frameType = 0;
    int64_t ms = 0;
    if (code == MPEG4_VOP) {
        int vopType = Mpeg4VopCodingType(unit, length);
        if (vopType >= 0) frameType = kVopFrameTypes[vopType];
        if (frameType != 0) ms = PresentationMsOf(unit, length);
    } else if (IsLayerHeader(code)) {
        TakeVol(unit, length);
    } else if (code == MPEG4_GOV) {
        uint64_t unused = 0;
        clock_.Next(unit, length, &unused);  // the group's time code
    }
    AppendToFrame(unit, length);
    if (frameType != 0) DeliverFrame(frameType, ms);
}

void Mpeg4EsSource::TakeVol(const uint8_t* unit, size_t length) {
    uint64_t unused = 0;
    clock_.Next(unit, length, &unused);  // the VOP clock keeps the resolution
    Mpeg4VolInfo vol;
    if (!ParseMpeg4Vol(unit, length, &vol)) return;
    info_.width = vol.width;
    info_.height = vol.height;
    info_.interlaced = 0;
    fixedRate_ = vol.fixedVopTimeIncrement != 0 && vol.timeIncrementResolution != 0;
    int vops = 0;
    const uint64_t step = fixedRate_ ? 0 : ShortestStepAhead(clock_, unit + length, &vops);
    if (fixedRate_) {
        SetFramePeriod(uint64_t{1000} * vol.fixedVopTimeIncrement, vol.timeIncrementResolution);
    } else if (step != 0) {
        // The rate the VOPs themselves keep, from the first picture on.
        SetFramePeriod(1000 * step, clock_.resolution());
    } else {
        SetFramePeriod(static_cast<uint64_t>(std::llround(vol.frameIntervalMs * 1000.0)), 1000);
    }
    info_.frameInterval = interval_;
}

bool Mpeg4EsSource::WaitsForMore(const uint8_t* unit, size_t length) const {
    if (length < 4 || unit[3] < MPEG4_VOL_FIRST || unit[3] > MPEG4_VOL_LAST) return false;
    Mpeg4VolInfo vol;
    if (!ParseMpeg4Vol(unit, length, &vol)) return false;
    if (vol.fixedVopTimeIncrement != 0 && vol.timeIncrementResolution != 0) return false;
    Mpeg4VopClock clock = clock_;
    uint64_t unused = 0;
    clock.Next(unit, length, &unused);
    int vops = 0;
    ShortestStepAhead(clock, unit + length, &vops);
    return vops < kAheadVops;
}

// Reads the VOP times of the units buffered ahead (at most kAheadVops VOPs)
// on a copy of the clock; B VOPs make the shortest step show early (I P B B
// step 3, 2, 1 periods).
uint64_t Mpeg4EsSource::ShortestStepAhead(Mpeg4VopClock clock, const uint8_t* from, int* vopsSeen) const {
    *vopsSeen = 0;
    if (bufferedEnd_ == nullptr || from >= bufferedEnd_ || clock.resolution() == 0) return 0;
    const size_t length = static_cast<size_t>(bufferedEnd_ - from);
    uint64_t shortest = 0, last = 0;
    int vops = 0;
    ptrdiff_t at = FindStartCode3(from, length);
    while (at >= 0 && vops < kAheadVops) {
        const size_t unit = static_cast<size_t>(at);
        if (unit + 3 >= length) break;  // the code byte is still to come
        const ptrdiff_t next = FindStartCode3(from + unit + 3, length - unit - 3);
        // A unit still being received is read only once the stream has ended.
        if (next < 0 && !ended_) break;
        const size_t end = next < 0 ? length : unit + 3 + static_cast<size_t>(next);
        uint64_t time = 0;
        const uint32_t code = from[unit + 3];
        if ((code == MPEG4_VOP || code == MPEG4_GOV) && clock.Next(from + unit, end - unit, &time) &&
            code == MPEG4_VOP) {
            const uint64_t step = time > last ? time - last : last - time;
            if (vops > 0 && step > 0 && (shortest == 0 || step < shortest)) shortest = step;
            last = time;
            ++vops;
        }
        at = next < 0 ? -1 : static_cast<ptrdiff_t>(end);
    }
    *vopsSeen = vops;
    return shortest;
}

int64_t Mpeg4EsSource::PresentationMsOf(const uint8_t* unit, size_t length) {
    uint64_t time = 0;
    if (!clock_.Next(unit, length, &time)) return MsOfFrameIndex(decodeIndex_++);
    const uint64_t resolution = clock_.resolution();
    if (!timeStarted_) {
        origin_ = time;
        lastTime_ = time;
        timeStarted_ = true;
    }
    // Without a fixed VOP rate the period is the shortest step between VOPs,
    // once it is shorter than the layer's own guess.
    const uint64_t step = time > lastTime_ ? time - lastTime_ : lastTime_ - time;
    if (!fixedRate_ && step > 0 && ShorterThanPeriod(1000 * step, resolution)) {
        SetFramePeriod(1000 * step, resolution);
    }
    lastTime_ = time;
    ++decodeIndex_;
    // Rounded in integers; a VOP before the first shows at 0.
    if (time <= origin_) return 0;
    return static_cast<int64_t>(((time - origin_) * 1000 + resolution / 2) / resolution);
}

// Every coded VOP is delivered as soon as it is cut off; what is left (end
// codes, headers without a VOP) makes no picture.
void Mpeg4EsSource::FlushPicture() { ClearFrame(); }

void Mpeg4EsSource::ResetParse() {
    clock_.Reset();
    fixedRate_ = false;
    timeStarted_ = false;
    origin_ = 0;
    lastTime_ = 0;
    decodeIndex_ = 0;
}

}  // namespace muxora
