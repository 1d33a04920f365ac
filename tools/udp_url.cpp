// udp://ADDRESS:PORT and udp://[ADDRESS]:PORT, on every system.
#include <cstdlib>

#include "udp_source.h"

namespace muxora::tool {

bool IsUdpUrl(const std::string& source) { return source.compare(0, 6, "udp://") == 0; }

bool SplitUdpUrl(const std::string& url, std::string* host, std::string* port) {
    if (!IsUdpUrl(url)) return false;
    const std::string rest = url.substr(6);
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        *host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        *host = rest.substr(0, colon);
    }
    *port = rest.substr(colon + 1);
    if (port->empty() || port->find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::strtoul(port->c_str(), nullptr, 10);
    return n > 0 && n < 65536;
}

}  // namespace muxora::tool
