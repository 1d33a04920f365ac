// The muxora commands.
#pragma once

#include <cstdint>
#include <string>

namespace muxora::tool {

struct ConvertOptions {
    std::string from;
    std::string to;
    std::string input;
    std::string output;
    std::string audio;  // raw G.711 A-law beside bare video
    uint32_t packSize = 0;
    bool plain = false;
    bool quiet = false;
};

int RunConvert(const ConvertOptions& options);
int RunProbe(const std::string& input, const std::string& from);

// Prints "muxora: <message>" on standard error and returns 1.
int Fail(const std::string& message);

}  // namespace muxora::tool
