// Bare MPEG-4 visual stream in, one frame per coded VOP out, stamped from
// the VOP time (modulo_time_base and vop_time_increment).
#pragma once

#include "codec/picture_order.h"
#include "formats/es/es_stream_source.h"

namespace muxora {

class Mpeg4EsSource : public EsStreamSource {
protected:
    ptrdiff_t FindBoundary(const uint8_t* data, size_t length, size_t from) override;
    void HandleUnit(const uint8_t* unit, size_t length) override;
    void FlushPicture() override;
    void ResetParse() override;
    uint32_t UnsyncedResult() const override { return MUXORA_E_PRECONDITION; }
    // A layer header without a fixed VOP rate waits for the VOPs it reads
    // its rate from.
    bool WaitsForMore(const uint8_t* unit, size_t length) const override;

private:
    void TakeVol(const uint8_t* unit, size_t length);
    // Without a fixed VOP rate: the shortest step between the first
    // kAheadVops whole VOPs buffered behind the layer header (the last
    // unit counts only at the end of the stream), 0 when fewer than two
    // are there; *vops gets how many there were.
    static constexpr int kAheadVops = 8;
    // `clock` has read the layer header.
    uint64_t ShortestStepAhead(Mpeg4VopClock clock, const uint8_t* from, int* vops) const;
    // The VOP's presentation time in ms from the first VOP.
    int64_t PresentationMsOf(const uint8_t* unit, size_t length);

    Mpeg4VopClock clock_;
    bool fixedRate_ = false;
    bool timeStarted_ = false;
    uint64_t origin_ = 0;         // the first VOP's time, in resolution ticks
    uint64_t lastTime_ = 0;
    int64_t decodeIndex_ = 0;     // VOPs before a VOL count frame periods
};

}  // namespace muxora
