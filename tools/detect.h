// Finding out what an input file holds: a 40-byte stream header at its
// start, or else one sniffer per format family looking at the first bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora::tool {

struct Detection {
    std::string format;       // the sniffer's name ("ps", "h264", ...)
    MediaInfoHeader header{};  // the source header the transform is made from
    bool leadingHeader = false;  // the file begins with a 40-byte header
    uint32_t streamOffset = 0;   // where the stream proper begins
    bool fileMode = false;       // the library reads the file on its own thread
    std::string note;            // why the input may yield no frame
};

// One entry per format family. `sniff` looks at the first bytes of the
// stream (after any 40-byte header) and fills the header's codecs; it
// answers false when the bytes are not of its format.
struct Sniffer {
    const char* name;
    uint32_t systemFormat;
    bool fileMode;
    bool (*sniff)(const uint8_t* data, size_t size, Detection* out);
};

const std::vector<Sniffer>& Sniffers();
const Sniffer* FindSniffer(const std::string& name);

// Bytes the detection looks at.
constexpr size_t kSniffBytes = 1 << 20;

// Detects the input; with a forced format only that sniffer is asked.
// False (with a reason in `error`) when nothing matches. With the input's
// path, what the head does not show (the codecs in an MP4's moov at its
// end) is read from the file.
bool Detect(const std::vector<uint8_t>& head, const std::string& forced, Detection* out,
            std::string* error, const std::string& path = "");

}  // namespace muxora::tool
