// Finding out what an input file holds: a 40-byte stream header at its
// start, or else the sniffers of the families' probe records looking at the
// first bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "core/family_probe.h"
#include "input_feed.h"

namespace muxora::tool {

struct Detection {
    std::string format;          // the probe's name ("ps", "h264", ...)
    MediaInfoHeader header{};    // the source header the transform is made from
    bool leadingHeader = false;  // the file begins with a 40-byte header
    uint32_t streamOffset = 0;   // where the stream proper begins
    bool fileMode = false;       // the library reads the file on its own thread
    std::string note;            // why the input may yield no frame
    std::string unsupported;     // what it holds that cannot be converted
    std::string leftOut;         // streams it holds that cannot be converted, left out
    std::string cut;             // how the file ends before its structure does
    const FamilyProbe* source = nullptr;  // the record of `format`, if any
};

// The record of that name that has a sniffer, or null.
const FamilyProbe* FindSniffer(const FamilyProbe* const* probes, const std::string& name);
// "ps, ts, ..." for messages.
std::string SnifferNames(const FamilyProbe* const* probes);

// Detects the input; with a forced format only that sniffer is asked.
// False (with a reason in `error`) when nothing matches. With the path of a
// regular file, what the head does not show (the codecs in an MP4's moov at
// its end) is read from the file.
bool Detect(const FamilyProbe* const* probes, const std::vector<uint8_t>& head,
            const std::string& forced, Detection* out, std::string* error,
            const std::string& path = "");

// Opens the input ("-": standard input), reads its head and detects it:
// a source that cannot be converted, or that only the library reads from a
// file and that comes from a pipe, is refused. False with a message.
bool OpenAndDetect(const FamilyProbe* const* probes, const std::string& path, const std::string& forced,
                   InputReader* in, Detection* detection, std::string* failure);

}  // namespace muxora::tool
