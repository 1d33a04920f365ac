// The order in which detection asks the families' sniffers: heads that
// carry an exact signature are not taken for the guesses (RTP's 16-bit
// length and version 2, a legacy group's shape, bare video) they also pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/stage_table.h"
#include "detect.h"

namespace muxora {
namespace {

using Bytes = std::vector<uint8_t>;

// Puts `bytes` at `at`, growing the head as needed.
void Put(Bytes* head, size_t at, const Bytes& bytes) {
    if (head->size() < at + bytes.size()) head->resize(at + bytes.size());
    std::memcpy(head->data() + at, bytes.data(), bytes.size());
}

// A head that also reads as two RFC 4571 framed RTP packets: its first two
// bytes as the length L, the third byte with version 2, and at 2 + L a
// second length of 32 before a byte 0x80.
Bytes AlsoRtp(const Bytes& signature) {
    Bytes head;
    Put(&head, 0, signature);
    const size_t length = size_t{signature[0]} << 8 | signature[1];
    Put(&head, 2 + length, {0x00, 0x20, 0x80, 0x60});
    head.resize(2 + length + 2 + 32);
    return head;
}

std::string Detected(const Bytes& head) {
    tool::Detection d;
    std::string error;
    if (!tool::Detect(DefaultStageTable().probes, head, "", &d, &error)) return "none: " + error;
    return d.format;
}

TEST(DetectionOrder, ExactSignaturesComeBeforeGuesses) {
    struct Case {
        const char* what;
        Bytes signature;
        const char* format;
    };
    const Case cases[] = {
        // ASF_Header_Object 75B22630-668E-11CF-A6D9-00AA0062CE6C: 30 26 reads
        // as a length of 12326, B2 as version 2.
        {"ASF Header Object",
         {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C,
          0x00, 0x02, 0, 0, 0, 0, 0, 0},
         "asf"},
        // An ftyp box of 0x0000xxxx bytes cannot pass; a box size of 0x8x.. can.
        {"MP4 ftyp box", {0x00, 0x20, 0x80, 0x00, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '}, "mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes head = AlsoRtp(c.signature);
        // The RTP sniffer alone takes it.
        tool::Detection d;
        std::string error;
        ASSERT_TRUE(tool::Detect(DefaultStageTable().probes, head, "rtp", &d, &error)) << error;
        EXPECT_EQ(Detected(head), c.format);
    }
}

}  // namespace
}  // namespace muxora
