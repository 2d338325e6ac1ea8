#pragma once
// The status page and the status text: placeholder filling with the escaping each place needs.
#include <string>

namespace varolan {

// The values the placeholders stand for.
struct PageValues {
    std::string activeServerURL;
    std::string imagesURL;
    std::string sid;  // the request's SID parameter, empty when absent
};

// &, <, >, " and ' as character references; bytes are kept (ISO-8859-1 page).
std::string HtmlEscape(const std::string& text);
// Every byte outside [A-Za-z0-9_.-] as %XX: the result is safe inside a URL, a JavaScript
// string and an HTML attribute alike.
std::string PageUrlEncode(const std::string& text);
// Every byte outside [A-Za-z0-9 _.,:/-] as \xXX, for a JavaScript string literal.
std::string JsEscape(const std::string& text);

// Replaces every occurrence of what by with, left to right, never re-scanning replaced text.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with);

// "/cardmanager.html": the template with the page column of the placeholders. In the markup
// every value is HTML-escaped; inside <script> elements the SID is URL-encoded and the other
// values are JavaScript-escaped.
std::string BuildStatusPage(const std::string& pageTemplate, const PageValues& values);

// The card status text with the status column of the placeholders. The text itself is the
// service's HTML and stays as it is; the request's SID put into it is HTML-escaped.
std::string FillStatusText(const std::string& status, const PageValues& values);

}  // namespace varolan
