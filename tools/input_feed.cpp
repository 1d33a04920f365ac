/*
 * Reads an input in bounded pieces and passes it to a sink, either as it comes or cut into whole
 * units. InputReader gives out the head first and then fresh reads; a stop or a read error looks
 * like the end to Next and is kept in stopped_ or failure_. StreamFeeder holds back an incomplete
 * unit in pending_ until Hand brings more bytes. HandTheRest belongs after the last Hand, to deal
 * with what is still waiting.
 */
#include "input_feed.h"

#include <algorithm>
#include <cstring>

namespace muxora::tool {

bool InputReader::Open(const std::string& path, std::string* failure) {
    path_ = path;
    const std::string name = path == "-" ? "standard input" : path;
    int error = 0;
    if (!file_.Open(path, &error) || !file_.Facts(&facts_, &error)) {
        // A FIFO whose writer never came, left by a stop signal.
        *failure = StopSignal() != 0 ? "stopped by " + StopSignalName() + " before " + name + " was opened"
                                     : "cannot open " + name + ": " + SystemError(error);
        return false;
    }
    // Opening a directory for reading can succeed on POSIX systems and fail only at the first
    // read, so the kind is checked here.
    if (facts_.kind == FileKind::kDirectory) {
        *failure = name + " is a directory";
        return false;
    }
    return true;
}

// One read into `out`: false at the end, at a stop signal or a read error.
bool InputReader::ReadInto(uint8_t* out, size_t limit, size_t* got) {
    if (ended_ || bytesRead_ >= endAt_) return false;
    // Keeps the read from passing endAt_: with endAt_ 1000, 900 bytes read and a limit of 4096,
    // 100 are asked for.
    if (limit > endAt_ - bytesRead_) limit = static_cast<size_t>(endAt_ - bytesRead_);
    int error = 0;
    const long n = file_.Read(out, limit, &error);
    if (n > 0) {
        *got = static_cast<size_t>(n);
        bytesRead_ += static_cast<uint64_t>(n);
        return true;
    }
    // The end, a stop and an error are all final: later calls return false without touching the
    // file.
    ended_ = true;
    if (n == InputFile::kInterrupted) stopped_ = true;
    if (n < 0 && n != InputFile::kInterrupted) {
        failure_ = "cannot read " + (path_ == "-" ? std::string("standard input") : path_) + ": " +
                   SystemError(error);
    }
    return false;
}

// A plain end of input is no failure here, so a short or empty input passes and is left for
// detection to judge.
bool InputReader::HeadRead(std::string* failure) const {
    if (!failure_.empty()) {
        *failure = failure_;
        return false;
    }
    if (stopped_) {
        *failure = "stopped by " + StopSignalName() + " before the input could be read";
        return false;
    }
    return true;
}

void InputReader::ReleaseHead() {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(head_);
    headAt_ = 0;
    headOut_ = true;
}

// The pointer handed out leads into head_ or buffer_ and holds only until the next call, which may
// free the one or refill the other. A piece does not span both: with 10 bytes of head left and a
// limit of 100, it is 10 long.
bool InputReader::Next(size_t limit, const uint8_t** data, size_t* length) {
    if (!headOut_) {
        // The head goes first, in pieces of the same bound.
        if (headAt_ < head_.size()) {
            *data = head_.data() + headAt_;
            *length = std::min(limit, head_.size() - headAt_);
            headAt_ += *length;
            return true;
        }
        ReleaseHead();
    }
    if (bufferAt_ == bufferEnd_) {
        if (buffer_.size() < limit) buffer_.resize(limit);
        // Reset before the read, so that a failed one leaves the buffer empty and no old bytes go
        // out again.
        bufferAt_ = bufferEnd_ = 0;
        if (!ReadInto(buffer_.data(), limit, &bufferEnd_)) return false;
    }
    *data = buffer_.data() + bufferAt_;
    *length = std::min(limit, bufferEnd_ - bufferAt_);
    bufferAt_ += *length;
    return true;
}

size_t InputReader::Fill(uint8_t* out, size_t size) {
    size_t filled = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
    // Next may give less than asked, at the end of the head or from a pipe, so only a false from
    // it makes the result short.
    while (filled < size && Next(size - filled, &data, &length)) {
        std::memcpy(out + filled, data, length);
        filled += length;
    }
    return filled;
}

std::string InputReader::ShrinkMessage() const {
    // After a stop a low count is expected, and a file that grew is not reported.
    if (!IsRegular() || stopped_ || static_cast<int64_t>(bytesRead_) >= facts_.size) return "";
    return path_ + " shrank while it was read: " + std::to_string(bytesRead_) + " of " +
           std::to_string(facts_.size) + " bytes arrived";
}

// With other codes the unit loops below carry on to the next unit, and the code is dropped.
bool EndsFeed(uint32_t rc) {
    return rc == MUXORA_E_HANDLE || rc == MUXORA_E_RESOURCE || rc == MUXORA_E_STOP ||
           rc == MUXORA_E_FILE;
}

uint32_t StreamFeeder::Hand(const uint8_t* data, size_t length) {
    if (source_ == nullptr || source_->cutUnit == nullptr) {
        return sink_(user_, INPUT_STREAM, data, static_cast<uint32_t>(length));
    }
    if (pending_.empty()) return HandUnits(data, length, false);
    pending_.insert(pending_.end(), data, data + length);
    std::vector<uint8_t> joined;
    // The bytes move out of pending_ first, because HandUnits assigns to pending_ from the data it
    // is given, and a vector must not be assigned from its own range.
    joined.swap(pending_);
    return HandUnits(joined.data(), joined.size(), false);
}

uint32_t StreamFeeder::HandUnits(const uint8_t* data, size_t length, bool atEnd) {
    UnitCut cut;
    cut.atEnd = atEnd;
    size_t at = 0;
    // A span of 0 would leave the position where it is and loop forever, so it ends the cutting.
    while (at < length && source_->cutUnit(data + at, length - at, &cut) && cut.span > 0) {
        if (cut.length == 0) {
            passedOver_ += cut.span;  // bytes that begin no unit
        } else {
            // The unit lies inside its span: with offset 4, length 12 and span 20, bytes 4 to 15
            // go out and the position moves on by 20.
            const uint32_t rc = sink_(user_, INPUT_STREAM, data + at + cut.offset, cut.length);
            if (EndsFeed(rc)) return rc;
        }
        at += cut.span;
    }
    // Bounds what may wait in pending_ when the cutter finds no end to a unit.
    if (length - at > kMaxUnitSpan) return MUXORA_E_OVERFLOW;
    pending_.assign(data + at, data + length);
    return MUXORA_OK;
}

// Bytes passed over after the last whole unit are the unit the input ended
// inside; those before a whole unit were damage.
uint32_t StreamFeeder::HandTheRest() {
    if (source_ == nullptr || source_->cutUnit == nullptr || pending_.empty()) return MUXORA_OK;
    std::vector<uint8_t> rest;
    rest.swap(pending_);
    UnitCut cut;
    cut.atEnd = true;
    size_t at = 0, skipped = 0;
    while (at < rest.size() && source_->cutUnit(rest.data() + at, rest.size() - at, &cut) && cut.span > 0) {
        // Skipped bytes are held apart until a whole unit follows. Skipping 5, handing a unit,
        // skipping 7 and leaving 3 uncut adds 5 to passedOver_ and sets endedInside_ to 10.
        if (cut.length == 0) {
            skipped += cut.span;
        } else {
            passedOver_ += skipped;
            skipped = 0;
            const uint32_t rc = sink_(user_, INPUT_STREAM, rest.data() + at + cut.offset, cut.length);
            if (EndsFeed(rc)) return rc;
        }
        at += cut.span;
    }
    endedInside_ = skipped + (rest.size() - at);
    return MUXORA_OK;
}

}  // namespace muxora::tool
