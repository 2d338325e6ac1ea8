/*
 * Decodes URL-encoded form text into name/value pairs in their original order, unescaping each
 * side with libcurl after turning "+" into a space.
 */
#include <curl/curl.h>

#include "sim/service/Endpoints.h"

namespace varolan::sim {

namespace {
std::string Unescape(std::string text) {
    for (char& c : text) {
        // The plus signs are replaced before unescaping, so an encoded "%2B" still decodes to a
        // literal "+" and is not turned into a space.
        if (c == '+')
            c = ' ';
    }
    int length = 0;
    char* decoded =
        curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    // When libcurl cannot decode, the text is returned with only the plus signs replaced.
    if (!decoded)
        return text;
    std::string out(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        // Empty items, as in "a=1&&b=2" or after a trailing "&", are skipped; "flag" with no "="
        // becomes ("flag", "").
        if (!item.empty()) {
            size_t eq = item.find('=');
            if (eq == std::string::npos) {
                out.emplace_back(Unescape(item), "");
            } else {
                out.emplace_back(Unescape(item.substr(0, eq)), Unescape(item.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return out;
}

}  // namespace varolan::sim
