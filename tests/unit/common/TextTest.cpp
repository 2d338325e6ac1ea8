// ASCII case folding and trimming: letters fold, every other byte (digits, punctuation, UTF-8)
// stays as it is.
#include <gtest/gtest.h>

#include "common/AsciiCase.h"
#include "common/TrimSpace.h"

using namespace varolan;

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    const std::string mixed = "Ab-Zz 09@[`{\xC3\x84\xC3\xA4\xFF";
    EXPECT_EQ(LowerCaseAscii(mixed), "ab-zz 09@[`{\xC3\x84\xC3\xA4\xFF");
    EXPECT_EQ(UpperCaseAscii(mixed), "AB-ZZ 09@[`{\xC3\x84\xC3\xA4\xFF");
    EXPECT_EQ(LowerCaseAscii(""), "");
    EXPECT_EQ(UpperCaseAscii(""), "");
}

TEST(AsciiCase, EqualsIgnoringCase) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"", "", true},        {"Content-Length", "content-LENGTH", true},
        {"abc", "abd", false}, {"abc", "abcd", false},
        {"@", "`", false},  // one apart from 'A'/'a' but not letters
        {"[", "{", false},     {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII, not folded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsIgnoringCaseAscii(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(EqualsIgnoringCaseAscii(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(TrimSpace, TrimsAsciiSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"value", "value"},
        {"  a b  ", "a b"},
        {"\tkey = v\r\n", "key = v"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is not trimmed
        {std::string("a\0", 2), std::string("a\0", 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrimAsciiSpace(c.in), c.out) << "[" << c.in << "]";
}
