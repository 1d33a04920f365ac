// UdpSource on Windows: not in this build. A live stream reaches the tool
// through standard input ("-") instead.
#include <cerrno>

#include "udp_source.h"

namespace muxora::tool {

UdpSource::~UdpSource() = default;

bool UdpSource::Open(const std::string& url, std::string* failure) {
    *failure = url + ": udp:// sources are not in the Windows build; give the stream on "
                     "standard input (-)";
    return false;
}

long UdpSource::Receive(uint8_t*, size_t, int, int* error) {
    *error = EINVAL;
    return kError;
}

}  // namespace muxora::tool
