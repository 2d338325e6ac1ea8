#include "runtime/StatusLog.h"

namespace varolan {

void StatusLog::Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(line);
}

std::vector<std::string> StatusLog::Lines() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
}

std::string StatusLog::Text() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::string text;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (i)
            text += "\r\n";
        text += FLines[i];
    }
    return text;
}

std::string ReplaceCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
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
