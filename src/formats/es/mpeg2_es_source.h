// Bare MPEG-2 video stream in, one frame per coded frame (or field pair)
// out, stamped from the group's count and temporal_reference.
#pragma once

#include "formats/es/es_stream_source.h"

namespace muxora {

class Mpeg2EsSource : public EsStreamSource {
protected:
    ptrdiff_t FindBoundary(const uint8_t* data, size_t length, size_t from) override;
    void HandleUnit(const uint8_t* unit, size_t length) override;
    void FlushPicture() override;
    void ResetParse() override;

private:
    void TakeSequenceHeader(const uint8_t* unit, size_t length);
    void TakeExtension(const uint8_t* unit, size_t length);
    void StartPicture(const uint8_t* unit, size_t length);
    // Hands on the picture under assembly once it holds a whole frame.
    void CloseCompletePicture();
    void DeliverPicture();
    int64_t IndexOf(uint32_t temporalReference) const;

    bool sequenceSeen_ = false;
    bool pictureOpen_ = false;          // a picture header is in the frame
    bool codingExtensionSeen_ = false;  // for the latest picture header
    uint32_t fieldCount_ = 0;           // a frame picture counts 2, a field 1
    uint32_t pictureType_ = 0;          // of the frame's first picture; 0 unknown
    uint32_t temporalReference_ = 0;    // of the frame's first picture
    int64_t groupBase_ = 0;             // index of temporal_reference 0 of the group
    int64_t highestIndex_ = -1;
    uint32_t lastReference_ = 0;        // the previous picture's temporal_reference
    bool groupOpen_ = false;            // a group header came before the next picture
};

}  // namespace muxora
