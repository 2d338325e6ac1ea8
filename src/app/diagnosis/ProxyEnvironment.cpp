#include "app/diagnosis/ProxyEnvironment.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "common/AsciiCase.h"

namespace varolan {

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value)
        return "";
    std::string text = value;
    curl_free(value);
    return text;
}

// A proxy variable's value, "" when unset or empty.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An IPv4 address in "a.b.c.d/bits" (or plain) form, as no_proxy allows.
bool MatchesIpv4(const std::string& host, const std::string& entry) {
    in_addr address{}, network{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    std::string base = entry;
    int bits = 32;
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
        base = entry.substr(0, slash);
        bits = std::atoi(entry.c_str() + slash + 1);
        if (bits < 0 || bits > 32)
            return false;
    }
    if (inet_pton(AF_INET, base.c_str(), &network) != 1)
        return false;
    const uint32_t mask = bits == 0 ? 0 : htonl(~uint32_t{0} << (32 - bits));
    return (address.s_addr & mask) == (network.s_addr & mask);
}

// no_proxy: "*" for every host; otherwise names (a leading dot optional) matching the host or a
// domain above it, and IP addresses.
bool ExemptedBy(const std::string& noProxy, std::string host) {
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    std::string list = noProxy;
    for (char& c : list) {
        if (c == ',')
            c = ' ';
    }
    std::istringstream entries(list);
    std::string entry;
    while (entries >> entry) {
        if (entry == "*")
            return true;
        if (MatchesIpv4(host, entry))
            return true;
        entry = LowerCaseAscii(entry);
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        while (!entry.empty() && entry.back() == '.')
            entry.pop_back();
        if (entry.empty())
            continue;
        if (host == entry || (host.size() > entry.size() &&
                              host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                              host[host.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string MaskedAddress(const std::string& address) {
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                             CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return "(an address that cannot be read)";
    }
    if (!Part(url.get(), CURLUPART_USER).empty())
        curl_url_set(url.get(), CURLUPART_USER, "***", 0);
    if (!Part(url.get(), CURLUPART_PASSWORD).empty())
        curl_url_set(url.get(), CURLUPART_PASSWORD, "***", 0);
    return Part(url.get(), CURLUPART_URL);
}

ProxySetting ProxyForUrl(const std::string& address) {
    ProxySetting proxy;
    proxy.shown = "none";
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return proxy;
    const std::string scheme = LowerCaseAscii(Part(url.get(), CURLUPART_SCHEME));
    std::string host = LowerCaseAscii(Part(url.get(), CURLUPART_HOST));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string noProxy = Env("no_proxy");
    if (noProxy.empty())
        noProxy = Env("NO_PROXY");
    if (ExemptedBy(noProxy, host))
        return proxy;
    // http_proxy has no upper-case form: CGI programs get HTTP_PROXY from a request's header.
    const char* candidates[] = {scheme == "https" ? "https_proxy" : "http_proxy",
                                scheme == "https" ? "HTTPS_PROXY" : nullptr, "all_proxy",
                                "ALL_PROXY"};
    for (const char* name : candidates) {
        if (!name)
            continue;
        std::string value = Env(name);
        if (value.empty())
            continue;
        proxy.variable = name;
        proxy.shown = MaskedAddress(value);
        UrlHandle parsed(curl_url());
        if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, value.c_str(),
                                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            proxy.user = Part(parsed.get(), CURLUPART_USER);
            proxy.password = Part(parsed.get(), CURLUPART_PASSWORD);
        }
        break;
    }
    return proxy;
}

std::string ScrubCredentials(std::string text, const ProxySetting& proxy) {
    for (const std::string* secret : {&proxy.password, &proxy.user}) {
        // A user name of a letter or two would garble the text; it is no secret.
        if (secret->empty() || (secret == &proxy.user && secret->size() < 4))
            continue;
        for (size_t at = text.find(*secret); at != std::string::npos;
             at = text.find(*secret, at + 3)) {
            text.replace(at, secret->size(), "***");
        }
    }
    return text;
}

}  // namespace varolan
