// Steps through the samples of one track in order, keeping a cursor into
// each sample table (stts, ctts, stsc, stco/co64, stsz, stss), so that a
// whole track is read in time proportional to its tables.
#pragma once

#include <cstdint>

#include "formats/mp4/mp4_structures.h"

namespace muxora {

struct Mp4Sample {
    uint64_t offset = 0;       // file position of the sample's bytes
    uint32_t size = 0;
    bool hasTime = false;      // false when stts does not reach the sample
    uint64_t decodeStart = 0;  // the sample's decode time
    uint64_t decodeEnd = 0;    // decode time plus the sample's own delta
    int64_t compositionOffset = 0;
    uint32_t delta = 0;
    bool key = false;
    uint32_t descriptionIndex = 1;  // from 1
};

class Mp4SampleCursor {
public:
    // Checks the tables against each other: every stsc run has samples and
    // ascending chunks, and the chunks hold every sample. False when they
    // do not.
    bool Start(const Mp4SampleTables& tables);
    uint32_t sampleCount() const { return tables_.sampleCount; }
    uint32_t position() const { return next_; }
    // The next sample; false after the last one.
    bool Next(Mp4Sample* sample);

private:
    void StepTime(Mp4Sample* sample);
    void StepComposition(Mp4Sample* sample);
    bool StepKey();
    void StepChunk(Mp4Sample* sample);
    uint32_t SampleSize(uint32_t index) const;
    uint64_t ChunkOffset(uint32_t chunk) const;

    Mp4SampleTables tables_;
    uint32_t next_ = 0;
    // stts and ctts: entry index and samples left in it.
    uint32_t sttsIndex_ = 0;
    uint32_t sttsLeft_ = 0;
    uint64_t decodeTime_ = 0;
    uint32_t cttsIndex_ = 0;
    uint32_t cttsLeft_ = 0;
    uint32_t stssIndex_ = 0;
    // stsc: current run, chunk (from 1), samples left in the chunk and the
    // position behind the last sample read from it.
    uint32_t stscIndex_ = 0;
    uint32_t chunk_ = 0;
    uint32_t chunkLeft_ = 0;
    uint64_t chunkPosition_ = 0;
    uint32_t description_ = 1;
};

}  // namespace muxora
