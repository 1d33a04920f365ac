// A live source for muxora record: datagrams from a UDP port, and a small
// window that puts units which came out of order back in their sender's
// order (16-bit sequence numbers, RFC 3550, A.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace muxora::tool {

class UdpSource {
public:
    UdpSource() = default;
    ~UdpSource();
    UdpSource(const UdpSource&) = delete;
    UdpSource& operator=(const UdpSource&) = delete;

    // "udp://ADDRESS:PORT" ("udp://[ADDRESS]:PORT" for IPv6); a multicast
    // address is joined. False with a message.
    bool Open(const std::string& url, std::string* failure);
    // Waits at most `timeoutMs` for one datagram and takes it into `data`:
    // its length, kTimeout, kInterrupted at a stop signal, or kError with
    // the error number.
    static constexpr long kTimeout = 0, kError = -1, kInterrupted = -2;
    long Receive(uint8_t* data, size_t capacity, int timeoutMs, int* error);
    // Datagrams longer than the buffer, cut short by the system.
    uint64_t truncated() const { return truncated_; }

private:
    int socket_ = -1;
    uint64_t truncated_ = 0;
};

// Whether a SOURCE names a UDP port.
bool IsUdpUrl(const std::string& source);
// The host (empty: every address) and port of udp://ADDRESS:PORT or
// udp://[ADDRESS]:PORT; false when the URL is not of that form.
bool SplitUdpUrl(const std::string& url, std::string* host, std::string* port);

// Holds up to `depth` units of one numbering and hands them on in sequence
// order: a unit goes on when it is the next one expected, or when the window
// is full (the numbers missing before it are lost). A unit older than the
// last one handed on, or one held already, is dropped. The first few units
// are held until the lowest of them is known, so that a numbering whose
// first units came out of order starts at its first. The depth is rounded
// up to a power of two, so that the 16-bit numbers keep their places in the
// window across their wrap.
class ReorderWindow {
public:
    explicit ReorderWindow(size_t depth) : held_(PlacesFor(depth)) {}
    // Takes a unit; `emit(data, size)` receives those now in order.
    template <typename Emit>
    void Push(uint16_t sequence, const uint8_t* data, size_t size, Emit emit) {
        if (count_ == 0 && !started_ && !opening_) {
            opening_ = true;
            next_ = sequence;
        }
        if (opening_ && static_cast<int16_t>(static_cast<uint16_t>(sequence - next_)) < 0) {
            const uint16_t back = static_cast<uint16_t>(next_ - sequence);
            if (back + HeldSpan() < held_.size()) next_ = sequence;  // an earlier first unit
        }
        const int16_t ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - next_));
        if (ahead < 0) {
            ++dropped_;  // came after the window moved past it
            return;
        }
        if (static_cast<size_t>(ahead) >= held_.size()) {
            // Too far ahead: the window moves on until the unit fits, what
            // it holds going on and the numbers it passes counting as lost.
            opening_ = false;
            started_ = true;
            if (static_cast<size_t>(ahead) >= 2 * held_.size()) {
                Flush(emit);
                lost_ += static_cast<uint16_t>(sequence - next_);
                next_ = sequence;
            }
            while (static_cast<uint16_t>(sequence - next_) >= held_.size()) {
                Slot& first = held_[next_ % held_.size()];
                if (first.used) {
                    emit(first.bytes.data(), first.bytes.size());
                    first.used = false;
                    --count_;
                } else {
                    ++lost_;
                }
                ++next_;
            }
            Drain(emit);
        }
        Slot& slot = held_[sequence % held_.size()];
        if (slot.used) {
            ++dropped_;  // a duplicate
            return;
        }
        slot.used = true;
        slot.bytes.assign(data, data + size);
        ++count_;
        // Out of order: behind a unit that came before it.
        if (seenAny_ && static_cast<int16_t>(static_cast<uint16_t>(sequence - highest_)) < 0) {
            ++reordered_;
        } else {
            highest_ = sequence;
            seenAny_ = true;
        }
        if (opening_) {
            if (count_ < kOpeningUnits && count_ < held_.size()) return;
            opening_ = false;
            started_ = true;
        }
        Drain(emit);
        if (count_ == held_.size()) SkipToHeld(emit);
    }
    // Hands on everything held, in order, counting the gaps as lost.
    template <typename Emit>
    void Flush(Emit emit) {
        opening_ = false;
        started_ = started_ || count_ > 0;
        while (count_ > 0) SkipToHeld(emit);
    }
    uint64_t lost() const { return lost_; }
    uint64_t dropped() const { return dropped_; }
    uint64_t reordered() const { return reordered_; }

private:
    struct Slot {
        bool used = false;
        std::vector<uint8_t> bytes;
    };
    static size_t PlacesFor(size_t depth) {
        size_t places = 1;
        while (places < depth && places < 0x8000) places *= 2;
        return places;
    }
    template <typename Emit>
    void Drain(Emit emit) {
        for (;;) {
            Slot& slot = held_[next_ % held_.size()];
            if (!slot.used) return;
            emit(slot.bytes.data(), slot.bytes.size());
            slot.used = false;
            --count_;
            ++next_;
        }
    }
    // The next expected unit never came: passes over to the first one held.
    template <typename Emit>
    void SkipToHeld(Emit emit) {
        if (count_ == 0) return;
        while (!held_[next_ % held_.size()].used) {
            ++lost_;
            ++next_;
        }
        Drain(emit);
    }

    // From next_ to the last unit held, while opening.
    size_t HeldSpan() const {
        size_t span = 0;
        for (size_t k = 0; k < held_.size(); ++k) {
            if (held_[(next_ + k) % held_.size()].used) span = k + 1;
        }
        return span;
    }

    static constexpr size_t kOpeningUnits = 4;
    std::vector<Slot> held_;
    size_t count_ = 0;
    bool started_ = false, opening_ = false, seenAny_ = false;
    uint16_t highest_ = 0;
    uint16_t next_ = 0;
    uint64_t lost_ = 0, dropped_ = 0, reordered_ = 0;
};

}  // namespace muxora::tool
