#include "web/AddressToOpen.h"

#include <fmt/format.h>

namespace tarvel::web_server {

std::string addressToOpen(const std::string& address, int port) {
    std::string host = address;
    if (address.find(':') == std::string::npos) {
        if (address == "0.0.0.0") host = "127.0.0.1";
    } else {
        // "::", "0:0:0:0:0:0:0:0" and the like: every IPv6 address.
        const bool any = address.find_first_not_of("0:") == std::string::npos;
        host = any ? "::1" : address;
        // The search resumes past the inserted "%25", so its own '%' is not escaped again:
        // "fe80::1%eth0" becomes "fe80::1%25eth0".
        for (auto at = host.find('%'); at != std::string::npos; at = host.find('%', at + 3)) host.replace(at, 1, "%25");
        host = "[" + host + "]";
    }
    return fmt::format("http://{}:{}/", host, port);
}

}  // namespace tarvel::web_server
