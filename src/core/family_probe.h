// What the muxora tool needs of a format family beside its stages, one
// FamilyProbe record per format name, defined beside the family's stages
// (src/formats/<family>/<family>_probe.cpp) and listed in the stage table.
// The tool knows no format of its own: it detects, feeds, frames and counts
// through these records only.
//
// A record fills what its family has, in this order, and leaves the rest
// out (null or false):
//   name, systemFormat   --from and --to value, and the SF_ value it stands for
//   sniff                detection: looks at the first bytes of a stream (after
//                        any 40-byte header); null: never detected
//   describeFile         what the head does not show, read from the whole file
//                        (an MP4's moov at its end); null: the head suffices
//   cutShort             as a source file: whether it ends before its last
//                        structure does (a unit, box or chunk whose declared
//                        length runs past the end), and how; null: not told
//   fileMode             the library reads such a source itself (OpenSourceFile)
//   cutUnit              the source is handed in in units the family cuts from
//                        the bytes read (one framed RTP packet a call); null: in
//                        pieces cut anywhere
//   extensions           as a target: file extensions with the dot, space-
//                        separated; null: not a target
//   hasHeader            the target stream begins with the 40-byte header record
//   frameRecord          the packer writes no file: the tool writes each record,
//                        after the prefix this writes; null: the packer writes
//   newFrameCounter      counts the frames of what the family's packer hands out
//                        (or, after the run, of the file it wrote)
//   carriesAudio         as a target: whether an audio coding can go in; the
//                        tool says when the source's audio is left out
//   fileOnly             as a source: only the library reads it, from a file
//                        (an index to seek); never fed from a pipe
//   carriesVideo         as a target: whether it carries that video coding;
//                        null: whatever its packer takes
//   cutName              as a target: the name of the Nth file the packer cuts
//                        on its own from the one it was given; null: none
//   unitOrder            as a source: the numbering a unit belongs to and its
//                        16-bit place in it, for putting units that came out
//                        of order back (an RTP packet's SSRC and payload type,
//                        and its sequence number); null: the units carry none
//   refusedFrameTypes    as a target: the frame types (bit 1 << FRAME_x) of
//                        which its packer refuses some frames of a well-formed
//                        source by the format's own rules; the tool then counts
//                        the source's frames to tell what was not carried
//   handsOnPrivate       as a source: whether its parser may hand on private
//                        frames (a device's data beside the pictures)
//   readingDates         as a source: the stream holds no absolute time; the
//                        parser dates the frames from the clock at reading
//
// Adding a family: define its record beside its stages, declare it in
// core/stage_factories.h and put its address in the stage table's list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora {

// What a sniffer tells of a stream it recognises.
struct SniffResult {
    MediaInfoHeader header{};   // the source header a transform is made from
    uint32_t streamOffset = 0;  // where the stream proper begins in the sniffed bytes
    std::string note;           // why the input may yield no frame
    std::string unsupported;    // what the stream holds that cannot be converted
    // Found by describeFile or cutShort, from the whole file:
    std::string unreadable;     // why it cannot be read at all
    std::string leftOut;        // streams it holds that cannot be converted, left out
    std::string cut;            // how it ends before its structure does: "ends inside ..."
                                // (a predicate, after the file's name)
};

// A fresh source header of that format and video codec, for a sniffer.
MediaInfoHeader SniffedHeader(uint32_t systemFormat, uint32_t videoCodec);

// The bytes of a file from `from` up to its first `size` bytes, at most
// `most` of them (the last ones); false when they cannot be read. For a
// cutShort that looks at how a file ends.
bool ReadFileSpan(const char* path, uint64_t from, uint64_t size, size_t most, std::vector<uint8_t>* out,
                  uint64_t* at);

// "its last N bytes were left out": the end of a cutShort sentence.
std::string LeftOutBytes(uint64_t n);

// The frames of a conversion, as a FrameCounter tells them.
struct FrameCounts {
    uint64_t i = 0, p = 0, b = 0;
    uint64_t predicted = 0;  // P or B, where the target does not tell them apart
    uint64_t audio = 0, privateFrames = 0;
    bool splitsPB = true;  // false: P and B frames are counted together
    bool haveTime = false;
    uint64_t firstTick = 0, lastTick = 0;  // earliest and latest frame time
    uint32_t ticksPerSecond = 1;

    uint64_t video() const { return i + p + b + predicted; }
    double seconds() const {
        return haveTime ? static_cast<double>(lastTick - firstTick) / ticksPerSecond : 0.0;
    }
    void Time(uint64_t tick);
    // One frame of a record's data type; `intra` and `reference` tell the
    // kind of a video frame (I; else P or B).
    void Count(uint32_t dataType, bool intra, bool reference);
    // Another file's frames after these: the counts and the spans add up.
    void Add(const FrameCounts& next);
};

// Counts the frames a packer hands out: the first record of each frame is
// told by the target format's own marks, so a frame that leaves in several
// records is counted once. A target whose records tell nothing until the end
// (an MP4 lists its frames in the moov it writes last) is counted from the
// file after the run instead.
class FrameCounter {
public:
    explicit FrameCounter(uint32_t ticksPerSecond = 1, bool splitsPB = true) {
        counts_.ticksPerSecond = ticksPerSecond;
        counts_.splitsPB = splitsPB;
    }
    virtual ~FrameCounter() = default;
    // One output record as the packer hands it out, with data; the header
    // record is not handed on.
    virtual void Record(const OutputData& record) = 0;
    // Whether Record counts the frames as they leave.
    virtual bool CountsLive() const { return true; }
    // After the run, with the file the packer wrote: false with a reason
    // when it cannot be read.
    virtual bool ReadBack(const char* path, std::string* why) {
        (void)path;
        (void)why;
        return true;
    }
    const FrameCounts& counts() const { return counts_; }

protected:
    FrameCounts counts_;
};

// The factory a record names, for a counter made without arguments.
template <typename Counter>
FrameCounter* NewFrameCounter() {
    return new Counter();
}

// One unit cut from the bytes at hand: the unit at `offset` of `length`
// bytes; `span` bytes with its framing. A cut of `length` 0 passes over
// bytes that begin no unit (damage). `atEnd` is the caller's: no bytes
// follow those at hand. `passingOver` is the cutter's own, kept by the
// caller from one cut to the next: it is passing over damage.
struct UnitCut {
    uint32_t offset = 0, length = 0;
    size_t span = 0;
    bool atEnd = false;
    bool passingOver = false;
};

constexpr uint32_t kMaxRecordPrefix = 8;
constexpr size_t kMaxUnitSpan = 1 << 17;

struct FamilyProbe {
    const char* name;
    uint32_t systemFormat;
    // Source side.
    bool (*sniff)(const uint8_t* data, size_t size, SniffResult* out) = nullptr;
    // Fills out->header, and out->unreadable when it fails, out->leftOut and
    // out->unsupported where streams cannot be converted, out->cut.
    uint32_t (*describeFile)(const char* path, SniffResult* out) = nullptr;
    bool fileMode = false;
    // The next unit at the start of `data`; false while `size` bytes hold no
    // whole one. A unit with its framing spans at most kMaxUnitSpan bytes.
    bool (*cutUnit)(const uint8_t* data, size_t size, UnitCut* cut) = nullptr;
    // Target side.
    const char* extensions = nullptr;
    bool hasHeader = false;
    // Writes the prefix of a record of `length` bytes; returns its size.
    uint32_t (*frameRecord)(uint32_t length, uint8_t (&prefix)[kMaxRecordPrefix]) = nullptr;
    FrameCounter* (*newFrameCounter)() = nullptr;
    // Whether the target carries audio of that AudioCodec; null: it takes
    // what it is given.
    bool (*carriesAudio)(uint32_t audioCodec) = nullptr;
    bool fileOnly = false;
    bool (*carriesVideo)(uint32_t videoCodec) = nullptr;
    // False when the name does not fit `outSize` bytes.
    bool (*cutName)(const char* path, uint32_t number, char* out, size_t outSize) = nullptr;
    // False for a unit that tells no order.
    bool (*unitOrder)(const uint8_t* unit, size_t size, uint64_t* numbering, uint16_t* sequence) = nullptr;
    uint32_t refusedFrameTypes = 0;
    bool handsOnPrivate = false;
    // The file's first `size` bytes (its size when the run began): empty
    // when they end where a structure ends, else what the cut is, said of
    // the file ("ends inside a packet of 328 bytes: ...").
    std::string (*cutShort)(const char* path, uint64_t size) = nullptr;
    bool readingDates = false;
};

// In a null-terminated list: the record of that name, or of that target
// type; null when there is none.
const FamilyProbe* FindProbe(const FamilyProbe* const* probes, const char* name);
const FamilyProbe* FindProbe(const FamilyProbe* const* probes, uint32_t systemFormat);

}  // namespace muxora
