/*
 * Fills placeholders in the status page and the status text, choosing an escaper for each context.
 * The page is split at script elements: markup parts are HTML-escaped, and script parts are
 * JavaScript-escaped with the SID URL-encoded. The status text keeps configuration values as given
 * and HTML-escapes only the SID. Both paths go through ApplyPlaceholders, whose single scan never
 * rescans a substituted value.
 */
#include "bridge/BridgePage.h"

#include <functional>
#include <utility>
#include <vector>

namespace varolan {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

using Escaper = std::function<std::string(const std::string&)>;

// Fills every placeholder in one left-to-right pass, so a value (the request's SID above all)
// that looks like a placeholder stays as it is. sidEscape applies to the request's SID, escape
// to every other value (configuration values are escaped too: nothing here is trusted markup).
std::string ApplyPlaceholders(const std::string& text, const PageValues& v, bool page,
                              const Escaper& escape, const Escaper& sidEscape) {
    const std::string amp = page ? "&amp;" : "&";
    std::vector<std::pair<std::string, std::string>> values = {
        {"%CSS_URL%", escape(v.activeServerURL) + "/../include.php?filetype=css" + amp +
                          "tamberlo=1" + amp + "SID=" + sidEscape(v.sid)},
        {"%SERVER_URL%", escape(v.activeServerURL)},
        {"%IMAGES_URL%", escape(v.imagesURL)},
        {"%CARD_STATUS%", escape("VarolanCard Utility Status")},
        {"%READY%", escape("Connected.")},
        {"%NOT_CONNECTED%", escape("Not Connected.")},
        {"%CARD_SESSION_TERMINATED%", escape("Card session terminated.")},
        {"%SID%", sidEscape(v.sid)},
    };
    // This placeholder is filled only in the page; in the status text it is left as written.
    if (page)
        values.emplace_back("%VAROLANCARD_MANAGER%", escape("VarolanCard Manager"));
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    // Each '%' either starts a known placeholder, which is replaced and skipped whole, or is
    // copied alone with scanning resuming one byte later. So "100%%SID%" becomes "100%" followed
    // by the SID.
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', from)) {
        out.append(text, from, at - from);
        const std::pair<std::string, std::string>* match = nullptr;
        for (const auto& entry : values) {
            // Near the end of text, compare clamps to the shorter tail, which then differs, so a
            // placeholder cut off at the end is copied unchanged.
            if (text.compare(at, entry.first.size(), entry.first) == 0) {
                match = &entry;
                break;
            }
        }
        if (match) {
            out += match->second;
            from = at + match->first.size();
        } else {
            out += '%';
            from = at + 1;
        }
    }
    // Copies everything after the last handled '%', or the whole text when it has none.
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string PageUrlEncode(const std::string& text) {
    std::string out;
    // Bytes are taken unsigned, so c >> 4 stays in 0..15 for bytes above 0x7F. For example, "a
    // b/c" becomes "a%20b%2Fc".
    for (unsigned char c : text) {
        if (IsAlnum(c) || c == '_' || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        }
    }
    return out;
}

std::string JsEscape(const std::string& text) {
    std::string out;
    // Quotes, backslash, '<' and '>' fall outside the kept set. So "</script>" becomes
    // "\x3C/script\x3E", and a value cannot end the script element early.
    for (unsigned char c : text) {
        if (IsAlnum(c) || c == ' ' || c == '_' || c == '.' || c == ',' || c == ':' || c == '/' ||
            c == '-') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        }
    }
    return out;
}

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
    // An empty pattern would match at every position without advancing. Matches never overlap:
    // "aaa" with "aa" replaced by "b" gives "ba".
    if (what.empty())
        return text;
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string BuildStatusPage(const std::string& pageTemplate, const PageValues& values) {
    // Markup and script parts take different escaping: split at the script elements.
    static const std::string kOpen = "<script";
    static const std::string kClose = "</script>";
    std::string out;
    size_t from = 0;
    while (from < pageTemplate.size()) {
        // A script part runs from "<script" through the next "</script>", or to the template's end
        // when no closing tag follows.
        size_t open = pageTemplate.find(kOpen, from);
        if (open == std::string::npos) {
            open = pageTemplate.size();
        }
        out += ApplyPlaceholders(pageTemplate.substr(from, open - from), values, true, HtmlEscape,
                                 HtmlEscape);
        if (open == pageTemplate.size())
            break;
        size_t close = pageTemplate.find(kClose, open);
        size_t end = close == std::string::npos ? pageTemplate.size() : close + kClose.size();
        // The part includes the opening tag itself, so a placeholder among its attributes is
        // JavaScript-escaped as well.
        out += ApplyPlaceholders(pageTemplate.substr(open, end - open), values, true, JsEscape,
                                 PageUrlEncode);
        from = end;
    }
    return out;
}

std::string FillStatusText(const std::string& status, const PageValues& values) {
    // The identity escaper keeps configuration values raw here, and the CSS address gets plain '&'
    // separators.
    auto keep = [](const std::string& s) { return s; };
    return ApplyPlaceholders(status, values, false, keep, HtmlEscape);
}

}  // namespace varolan
