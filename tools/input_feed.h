// Reading an input once, in bounded pieces (a file, a FIFO, a pipe or
// standard input), and handing it to a transform or a parser: in pieces cut
// anywhere, or in the units its family cuts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/family_probe.h"
#include "tool_platform.h"

namespace muxora::tool {

// Bytes a read asks for; the first piece (the head the detection looks at)
// is of the same size.
constexpr size_t kPieceBytes = 1 << 20;

class InputReader {
public:
    // "-" is standard input. False with a message naming the file and the
    // system's reason.
    bool Open(const std::string& path, std::string* failure);
    const std::string& path() const { return path_; }
    const FileFacts& facts() const { return facts_; }
    bool IsRegular() const { return facts_.kind == FileKind::kRegular; }
    // A regular file named by its path, which the library may open again.
    bool IsNamedFile() const { return IsRegular() && path_ != "-"; }

    // Reads up to `limit` bytes for the detection; Next hands them out again,
    // from `skip` on. From a pipe, reading stops early once `enough` says
    // the bytes so far (kMinHead at least) tell the format for sure, so a
    // live stream starts at once.
    static constexpr size_t kMinHead = 64 << 10;
    template <typename Enough>
    bool ReadHead(size_t limit, Enough enough, std::string* failure) {
        head_.resize(limit);
        size_t filled = 0, got = 0;
        while (filled < limit && ReadInto(head_.data() + filled, limit - filled, &got)) {
            filled += got;
            if (!IsRegular() && filled >= kMinHead && enough(head_.data(), filled)) break;
        }
        head_.resize(filled);
        return HeadRead(failure);
    }
    const std::vector<uint8_t>& head() const { return head_; }
    void SkipInHead(size_t skip) { headAt_ = skip < head_.size() ? skip : head_.size(); }
    // The head is not needed (the library reads the file itself).
    void ReleaseHead();

    // The next piece of at most `limit` bytes; false at the end, at a stop
    // signal (stopped()) or a read error (failure()).
    bool Next(size_t limit, const uint8_t** data, size_t* length);
    // Reads no further than `bytes` from the start.
    void EndAt(uint64_t bytes) { endAt_ = bytes; }
    // Fills `out` with `size` bytes unless the input ends first; the count.
    size_t Fill(uint8_t* out, size_t size);

    bool stopped() const { return stopped_; }
    const std::string& failure() const { return failure_; }
    uint64_t bytesRead() const { return bytesRead_; }
    // After the end: a regular file that ended before the size it had when
    // opened; empty otherwise.
    std::string ShrinkMessage() const;

private:
    bool ReadInto(uint8_t* out, size_t limit, size_t* got);
    bool HeadRead(std::string* failure) const;

    std::string path_;
    InputFile file_;
    FileFacts facts_;
    std::vector<uint8_t> head_;
    size_t headAt_ = 0;
    bool headOut_ = false;
    std::vector<uint8_t> buffer_;
    size_t bufferAt_ = 0, bufferEnd_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t endAt_ = UINT64_MAX;
    bool ended_ = false, stopped_ = false;
    std::string failure_;
};

// What the stream goes to: ZTL_MUXORA_InputData of a transform or the
// InputData of a parser.
using StreamSink = uint32_t (*)(void* user, uint32_t dataType, const uint8_t* data, uint32_t length);

// Hands the whole input to `sink`: in pieces of `pieceBytes`, or in the
// units `source` cuts (a unit the receiver refuses, such as one before the
// first I frame, is passed over). After each piece `afterPiece` runs (the
// progress, audio that keeps pace) and may end the feed with its code.
class StreamFeeder {
public:
    StreamFeeder(InputReader& in, const FamilyProbe* source, StreamSink sink, void* user)
        : in_(in), source_(source), sink_(sink), user_(user) {}

    template <typename AfterPiece>
    uint32_t Run(size_t pieceBytes, AfterPiece afterPiece) {
        const uint8_t* data = nullptr;
        size_t length = 0;
        uint32_t rc = MUXORA_OK;
        while (rc == MUXORA_OK && in_.Next(pieceBytes, &data, &length)) {
            rc = Hand(data, length);
            if (rc == MUXORA_OK) rc = afterPiece();
        }
        if (rc == MUXORA_OK && !in_.stopped()) rc = HandTheRest();
        return rc;
    }
    // After Run: the bytes of a unit the input ended inside (0: none), and
    // those passed over before a later whole unit because they begin none
    // (a damaged length).
    size_t cutOff() const { return pending_.size() + endedInside_; }
    size_t passedOver() const { return passedOver_; }

private:
    uint32_t Hand(const uint8_t* data, size_t length);
    uint32_t HandUnits(const uint8_t* data, size_t length, bool atEnd);
    // At the end of the input: the units in what is held, past the bytes
    // that begin none.
    uint32_t HandTheRest();

    InputReader& in_;
    const FamilyProbe* source_;
    StreamSink sink_;
    void* user_;
    std::vector<uint8_t> pending_;  // the start of a unit the next piece ends
    size_t passedOver_ = 0;
    size_t endedInside_ = 0;
};

// Whether a code from a unit's receiver ends the feed rather than passing
// the unit over.
bool EndsFeed(uint32_t rc);

}  // namespace muxora::tool
