#pragma once
// The proxy libcurl takes from the environment for an address (the agent sets none itself),
// named for a diagnosis with its user and password masked.
#include <string>

namespace varolan {

struct ProxySetting {
    std::string
        variable;       // "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy" ...; empty: none
    std::string shown;  // the proxy's address, any user and password as "***"; "none"
    // The raw credentials, only to scrub them from texts; never reported.
    std::string user;
    std::string password;
    bool InUse() const { return !variable.empty(); }
};

// As libcurl chooses: no_proxy (or NO_PROXY) first, then https_proxy or HTTPS_PROXY for https
// addresses, http_proxy (lower case only) for http ones, then all_proxy or ALL_PROXY.
ProxySetting ProxyForUrl(const std::string& url);

// An address with any user and password in it replaced by "***"; one curl cannot read comes
// back as "(an address that cannot be read)" so that nothing of it leaks.
std::string MaskedAddress(const std::string& address);

// The text with every occurrence of the proxy's user and password replaced by "***".
std::string ScrubCredentials(std::string text, const ProxySetting& proxy);

}  // namespace varolan
