/*
 * Folds case by plain range checks on 'A'-'Z' and 'a'-'z'. Bytes of 0x80 and up, such as UTF-8
 * sequences, pass through unchanged whatever the locale.
 */
#include "common/AsciiCase.h"

namespace varolan {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string LowerCaseAscii(std::string text) {
    for (char& c : text)
        c = LowerAscii(c);
    return text;
}

std::string UpperCaseAscii(std::string text) {
    for (char& c : text)
        c = UpperAscii(c);
    return text;
}

bool EqualsIgnoringCaseAscii(const std::string& a, const std::string& b) {
    // Texts of different lengths never match, so the byte loop runs only on equal sizes.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

}  // namespace varolan
