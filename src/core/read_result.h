// The result of a structure reader, shared by every family.
//
// A reader looks at the bytes of one structure (a pack header, a PMT
// section, a box, a descriptor body) and says one of three things:
//   kOk        the structure is read; its fields are in the reader's output.
//   kNeedMore  the bytes end before the structure does: a stream parser
//              keeps them and calls again with more input. Readers of
//              structures that arrive whole (boxes of a loaded index,
//              descriptor bodies) never return it.
//   kResync    the bytes are not this structure or break its rules: a
//              stream parser drops what it was assembling and looks for the
//              next start code or sync byte; a descriptor walk or a file
//              reader treats the structure as damaged.
// Readers never read past the end they were given, whatever they return.
//
// Tested as a condition it is true for kOk alone, so
// `if (!ReadPmtSection(...)) return ...;` reads naturally; compare with a
// code when kNeedMore and kResync are handled apart:
//   ReadResult r = ReadPackHeader(p, avail, &pack);
//   if (r == ReadResult::kNeedMore) ...
#pragma once

#include <cstdint>

namespace muxora {

class ReadResult {
public:
    enum Code : uint8_t { kOk, kNeedMore, kResync };

    constexpr ReadResult(Code code) : code_(code) {}  // NOLINT: codes convert
    // kOk for true, kResync for false: for readers whose checks are yes/no.
    static constexpr ReadResult Check(bool ok) { return ok ? kOk : kResync; }

    constexpr Code code() const { return code_; }
    constexpr explicit operator bool() const { return code_ == kOk; }

    friend constexpr bool operator==(ReadResult a, ReadResult b) { return a.code_ == b.code_; }
    friend constexpr bool operator!=(ReadResult a, ReadResult b) { return a.code_ != b.code_; }

private:
    Code code_;
};

// Its name, for messages.
constexpr const char* ReadResultName(ReadResult r) {
    return r.code() == ReadResult::kOk ? "ok" : r.code() == ReadResult::kNeedMore ? "need more"
                                                                                 : "resync";
}

}  // namespace muxora
