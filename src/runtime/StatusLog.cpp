/*
 * A bounded in-memory log. Add appends a line and evicts the oldest lines while the line count or
 * byte total is over the bound, counting each one dropped. Lines and Text put a notice of the
 * dropped count in front of the kept lines. The free functions format status and error lines.
 */
#include "runtime/StatusLog.h"

namespace varolan {

StatusLog::StatusLog(StatusLogBound bound) : FBound(bound) {}

void StatusLog::Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(line);
    FBytes += line.size();
    // The newest line stays even when it alone is over the byte bound.
    while (FLines.size() > 1 && (FLines.size() > FBound.lines || FBytes > FBound.bytes)) {
        // With a 10-byte bound, adding "abcdef" and then "ghijkl" gives 12 bytes, so the first
        // line is dropped: 6 bytes are left and FDropped becomes 1.
        FBytes -= FLines.front().size();
        FLines.pop_front();
        ++FDropped;
    }
}

std::vector<std::string> StatusLog::Lines() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::string> lines;
    // The extra slot leaves room for the dropped-lines notice.
    lines.reserve(FLines.size() + 1);
    if (FDropped)
        lines.push_back(DroppedLinesLine(FDropped));
    lines.insert(lines.end(), FLines.begin(), FLines.end());
    return lines;
}

std::string StatusLog::Text() const {
    const std::vector<std::string> lines = Lines();
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The separator goes before every line except the first, so there is no trailing CR LF and
        // an empty log gives an empty string.
        if (i)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::string DroppedLinesLine(size_t dropped) {
    return "(" + std::to_string(dropped) + (dropped == 1 ? " earlier line" : " earlier lines") +
           " of the status log dropped to keep it within its size)";
}

std::string ReplaceCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair becomes one space, while a lone CR is kept: "a\r\nb\nc\r" becomes "a b
        // c\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.push_back(' ');
            ++i;
        } else if (text[i] == '\n') {
            out.push_back(' ');  // a bare LF, as Linux error texts end their lines
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string FormatStatusLine(TDateTime date, const std::string& text) {
    return DateTimeToStr(date) + ": " + text;
}

std::string FormatErrorLine(TDateTime date, const std::string& text) {
    return "** " + DateTimeToStr(date) + ": " + ReplaceCrLf(text);
}

}  // namespace varolan
