/*
 * Merges the run-length and per-sample tables of a track into one record per sample. Start checks
 * that the chunk runs cover the sample count and must return true before Next is called. Next then
 * moves each table's position on by one sample and does not go back, so samples come out in file
 * table order only. The tables are read in place, as big-endian words, from memory that must stay
 * valid while the cursor is used.
 */
#include "formats/mp4/mp4_sample_cursor.h"

namespace muxora {
namespace {

uint32_t Word(const uint8_t* table, uint32_t index, uint32_t field, uint32_t entryWords) {
    return GetU32BE(table + (uint64_t{index} * entryWords + field) * 4);
}

}  // namespace

bool Mp4SampleCursor::Start(const Mp4SampleTables& tables) {
    *this = Mp4SampleCursor{};
    tables_ = tables;
    if (tables.sampleCount == 0) return true;
    // Chunks count from 1; a first run that began later would leave chunk 1 without a sample
    // count.
    if (tables.stscCount == 0 || Word(tables.stscEntries, 0, 0, 3) != 1) return false;
    // Samples the existing chunks hold, run by run.
    uint64_t chunksEnd = uint64_t{tables.chunkCount} + 1;
    // With 5 chunks and the runs (1, 3 samples) and (4, 2 samples) this gives (4 - 1) * 3 + (6 -
    // 4) * 2 = 13. StepChunk relies on the check below: a higher sample count would lead it past
    // the last chunk offset.
    uint64_t coverable = 0;
    uint32_t previousFirst = 0;
    for (uint32_t i = 0; i < tables.stscCount; ++i) {
        uint32_t first = Word(tables.stscEntries, i, 0, 3);
        uint32_t perChunk = Word(tables.stscEntries, i, 1, 3);
        if (first <= previousFirst || perChunk == 0) return false;
        uint64_t end = i + 1 < tables.stscCount ? Word(tables.stscEntries, i + 1, 0, 3) : chunksEnd;
        if (end > chunksEnd) end = chunksEnd;
        if (end > first) coverable += (end - first) * perChunk;
        previousFirst = first;
    }
    return coverable >= tables.sampleCount;
}

bool Mp4SampleCursor::Next(Mp4Sample* sample) {
    if (next_ >= tables_.sampleCount) return false;
    StepTime(sample);
    StepComposition(sample);
    sample->key = StepKey();
    StepChunk(sample);
    sample->size = SampleSize(next_);
    // StepKey, StepChunk and SampleSize take next_ as the current sample's index, so it goes up
    // last.
    ++next_;
    return true;
}

void Mp4SampleCursor::StepTime(Mp4Sample* sample) {
    while (sttsLeft_ == 0 && sttsIndex_ < tables_.sttsCount) {
        sttsLeft_ = Word(tables_.sttsEntries, sttsIndex_, 0, 2);
        ++sttsIndex_;
    }
    // Once stts has run out, delta, decodeStart and decodeEnd keep what the caller's struct held
    // before, so hasTime must be checked first.
    sample->hasTime = sttsLeft_ != 0;
    if (!sample->hasTime) return;
    --sttsLeft_;
    sample->delta = Word(tables_.sttsEntries, sttsIndex_ - 1, 1, 2);
    sample->decodeStart = decodeTime_;
    decodeTime_ += sample->delta;
    sample->decodeEnd = decodeTime_;
}

void Mp4SampleCursor::StepComposition(Mp4Sample* sample) {
    while (cttsLeft_ == 0 && cttsIndex_ < tables_.cttsCount) {
        cttsLeft_ = Word(tables_.cttsEntries, cttsIndex_, 0, 2);
        ++cttsIndex_;
    }
    sample->compositionOffset = 0;
    if (cttsLeft_ == 0) return;
    --cttsLeft_;
    // Version 1 offsets are signed; version 0 writers stay below 2^31.
    sample->compositionOffset =
        static_cast<int32_t>(Word(tables_.cttsEntries, cttsIndex_ - 1, 1, 2));
}

bool Mp4SampleCursor::StepKey() {
    // Without stss every sample is a sync sample (ISO/IEC 14496-12, 8.6.2).
    if (!tables_.hasStss) return true;
    uint32_t number = next_ + 1;
    while (stssIndex_ < tables_.stssCount && Word(tables_.stssEntries, stssIndex_, 0, 1) < number) {
        ++stssIndex_;
    }
    return stssIndex_ < tables_.stssCount && Word(tables_.stssEntries, stssIndex_, 0, 1) == number;
}

void Mp4SampleCursor::StepChunk(Mp4Sample* sample) {
    // chunk_ starts at 0 with no samples left, so the first call enters chunk 1. Samples of 100
    // and 50 bytes in a chunk at 4000 get the offsets 4000 and 4100.
    if (chunkLeft_ == 0) {
        ++chunk_;
        // The run that holds this chunk (Start checked that one does).
        while (stscIndex_ + 1 < tables_.stscCount &&
               Word(tables_.stscEntries, stscIndex_ + 1, 0, 3) <= chunk_) {
            ++stscIndex_;
        }
        chunkLeft_ = Word(tables_.stscEntries, stscIndex_, 1, 3);
        description_ = Word(tables_.stscEntries, stscIndex_, 2, 3);
        chunkPosition_ = ChunkOffset(chunk_);
    }
    --chunkLeft_;
    sample->offset = chunkPosition_;
    sample->descriptionIndex = description_;
    chunkPosition_ += SampleSize(next_);
}

uint32_t Mp4SampleCursor::SampleSize(uint32_t index) const {
    if (tables_.constantSampleSize != 0) return tables_.constantSampleSize;
    return Word(tables_.stszEntries, index, 0, 1);
}

uint64_t Mp4SampleCursor::ChunkOffset(uint32_t chunk) const {
    const uint8_t* entry = tables_.chunkOffsets + uint64_t{chunk - 1} * tables_.chunkOffsetSize;
    return tables_.chunkOffsetSize == 8 ? GetU64BE(entry) : GetU32BE(entry);
}

}  // namespace muxora
