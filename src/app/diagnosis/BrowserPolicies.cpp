/*
 * Reads the local-network-access policies from the Chromium and Chrome policy folders and decides
 * what they mean for one origin. ScanPolicyFolders walks the folders in the given order, and each
 * folder's "*.json" files in name order. It keeps every top-level entry whose name mentions a
 * local or private network. PolicyForOrigin then tests one browser's list values with
 * PolicyPatternMatches. That function splits a pattern into scheme, host and port and compares
 * them with the origin as libcurl parses it.
 */
#include "app/diagnosis/BrowserPolicies.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "browsers/BrowserFiles.h"
#include "browsers/TWebBrowser.h"
#include "common/AsciiCase.h"

namespace varolan {

namespace {

bool NamesNetworkAccess(const std::string& name) {
    return name.find("LocalNetwork") != std::string::npos ||
           name.find("PrivateNetwork") != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The "*.json" files of a folder in name order, at most the bound; plain files only.
std::vector<std::string> PolicyFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields no entries. Hidden names and names not
    // ending in ".json" are left out.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code typeError;
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.front() != '.' && EndsWith(name, ".json") &&
            entry.is_regular_file(typeError)) {
            files.push_back(entry.path().string());
        }
    }
    // Sorting before cutting keeps the first names in order, so the same files are read on every
    // run.
    std::sort(files.begin(), files.end());
    if (files.size() > kMaxPolicyFilesPerFolder)
        files.resize(kMaxPolicyFilesPerFolder);
    return files;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

// Through libcurl's URL parser; the port is the scheme's default when none is given.
std::optional<Origin> ParseOrigin(const std::string& text) {
    CURLU* url = curl_url();
    std::optional<Origin> origin;
    if (url && curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = Origin{LowerCaseAscii(scheme), LowerCaseAscii(host), port};
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(url);
    return origin;
}

bool HostMatches(std::string pattern, const std::string& host) {
    if (pattern == "*")
        return true;
    bool subdomains = false;
    for (const char* prefix : {"[*.]", "*."}) {
        const std::string p = prefix;
        if (pattern.rfind(p, 0) == 0) {
            pattern = pattern.substr(p.size());
            subdomains = true;
            break;
        }
    }
    if (!subdomains && !pattern.empty() && pattern.front() == '.')
        pattern = pattern.substr(1);  // the URL-list form of "this host only"
    if (host == pattern)
        return true;
    return subdomains && EndsWith(host, "." + pattern);
}

bool ListNames(const nlohmann::json& value, const std::string& origin) {
    // A value that is not an array names no origin, and non-string items are skipped.
    if (!value.is_array())
        return false;
    return std::any_of(value.begin(), value.end(), [&](const nlohmann::json& item) {
        return item.is_string() && PolicyPatternMatches(item.get<std::string>(), origin);
    });
}

}  // namespace

std::vector<PolicyFolder> StandardPolicyFolders() {
    return {
        {kChromiumName, "managed", "/etc/chromium/policies/managed"},
        {kChromiumName, "recommended", "/etc/chromium/policies/recommended"},
        {kGoogleChromeName, "managed", "/etc/opt/chrome/policies/managed"},
        {kGoogleChromeName, "recommended", "/etc/opt/chrome/policies/recommended"},
    };
}

PolicyScan ScanPolicyFolders(const std::vector<PolicyFolder>& folders) {
    PolicyScan scan;
    for (const PolicyFolder& folder : folders) {
        for (const std::string& file : PolicyFiles(folder.path)) {
            // One byte more than the bound tells a file that is too large.
            const std::optional<std::string> text = ReadFileBytes(file, kMaxPolicyFileBytes + 1);
            // An unreadable file is skipped; it is not counted as malformed.
            if (!text)
                continue;
            nlohmann::json object = nlohmann::json::parse(*text, nullptr, false);
            if (text->size() > kMaxPolicyFileBytes || object.is_discarded() ||
                !object.is_object()) {
                scan.malformed.push_back(file);
                continue;
            }
            // Only top-level names are tested. Each value is kept whole, whatever its type, and
            // ListNames judges it later.
            for (auto& [name, value] : object.items()) {
                if (NamesNetworkAccess(name))
                    scan.policies.push_back({folder.browser, folder.level, file, name, value});
            }
        }
    }
    return scan;
}

bool PolicyPatternMatches(const std::string& rawPattern, const std::string& originText) {
    const std::string pattern = LowerCaseAscii(rawPattern);
    // "*" matches before the origin is parsed, so it holds even for an origin libcurl rejects. An
    // empty pattern never matches.
    if (pattern == "*")
        return true;
    const std::optional<Origin> origin = ParseOrigin(originText);
    if (!origin || pattern.empty())
        return false;
    std::string rest = pattern;
    const size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = rest.substr(0, schemeEnd);
        if (scheme != "*" && scheme != origin->scheme)
            return false;
        rest = rest.substr(schemeEnd + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    std::string port;
    const size_t colon = rest.rfind(':');
    // A ']' after the last colon means the colon lies inside an IPv6 literal such as "[::1]", so
    // no port is split off. "[::1]:8443" gives port 8443.
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        port = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
    }
    if (!port.empty() && port != "*" && port != origin->port)
        return false;
    return HostMatches(rest, origin->host);
}

OriginPolicy PolicyForOrigin(const std::vector<NetworkPolicy>& policies, const std::string& browser,
                             const std::string& origin) {
    bool allowed = false;
    bool blocked = false;
    for (const NetworkPolicy& policy : policies) {
        // Other browsers' policies and lists not naming the origin are skipped. Managed and
        // recommended entries count alike.
        if (policy.browser != browser || !ListNames(policy.value, origin))
            continue;
        if (EndsWith(policy.name, "AllowedForUrls"))
            allowed = true;
        else if (EndsWith(policy.name, "BlockedForUrls"))
            blocked = true;
    }
    // An allowing list wins over a blocking one whatever their order, and names with neither
    // suffix change nothing.
    if (allowed)
        return OriginPolicy::Allowed;
    return blocked ? OriginPolicy::Blocked : OriginPolicy::NotSet;
}

const char* OriginPolicyName(OriginPolicy policy) {
    switch (policy) {
        case OriginPolicy::Allowed:
            return "allowed";
        case OriginPolicy::Blocked:
            return "blocked";
        case OriginPolicy::NotSet:
            break;
    }
    // NotSet and any value outside the enum give "not-set".
    return "not-set";
}

}  // namespace varolan
