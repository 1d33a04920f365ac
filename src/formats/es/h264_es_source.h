// Bare H.264 Annex B byte stream in, one frame per picture out. Field pairs
// (PAFF) are delivered as one frame. Presentation times come from the
// picture order count, one frame period for each two counts.
#pragma once

#include "codec/picture_order.h"
#include "formats/es/es_stream_source.h"

namespace muxora {

class H264EsSource : public EsStreamSource {
protected:
    ptrdiff_t FindBoundary(const uint8_t* data, size_t length, size_t from) override;
    void HandleUnit(const uint8_t* unit, size_t length) override;
    void FlushPicture() override;
    void ResetParse() override;

private:
    void TakeSequenceParameterSet(const uint8_t* nal, size_t length);
    void KeepParameterSet(const uint8_t* unit, size_t length);
    void HandlePictureUnit(const uint8_t* unit, size_t length, size_t startCode, uint32_t nalClass);
    bool StartsNewPicture(const uint8_t* nal, size_t length);
    // The presentation index of the picture whose first slice this is.
    int64_t PresentationIndexOf(const uint8_t* unit, size_t length);
    void DeliverPending();

    bool spsSeen_ = false;
    bool pending_ = false;
    uint32_t pictureType_ = 0;
    uint32_t frameNumBits_ = 4;
    bool fieldCoding_ = false;
    // The first field of a pair waiting for its second field.
    bool fieldOpen_ = false;
    uint32_t openFieldBottom_ = 0;
    uint32_t openFieldFrameNum_ = 0;

    H264PictureOrder order_;
    bool orderStarted_ = false;
    int64_t periodBase_ = 0;    // index of the last IDR picture
    int32_t periodOrigin_ = 0;  // its picture order count
    int64_t pendingIndex_ = 0;
    int64_t highestIndex_ = -1;
};

}  // namespace muxora
