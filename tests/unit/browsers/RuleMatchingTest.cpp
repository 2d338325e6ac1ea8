// The service's rule records and how they are matched against the gathered data.
#include <gtest/gtest.h>

#include "browsers/BrowserRules.h"
#include "browsers/RegexSearch.h"
#include "common/ByteConv.h"

using namespace varolan;

namespace {

// The fields are joined with kFieldSeparator between them, so {"a","b"} becomes "a", separator,
// "b" with no separator at either end.
std::string Record(const std::vector<std::string>& fields) {
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i)
        record += (i ? std::string(1, kFieldSeparator) : "") + fields[i];
    return record;
}

// The message is fixed. e1 to e5 go in order into the rule's five expressions. From the cases
// below: e1 searches IE data, e2 Chrome prefs, e3 Chrome local storage, e4 Firefox registry, and
// e5 Firefox prefs, inverted.
BrowserRule Rule(std::string e1, std::string e2, std::string e3, std::string e4, std::string e5) {
    return {"message", {e1, e2, e3, e4, e5}};
}

// Each field holds text that exactly one kind of expression is meant to hit, such as BAD-IE-ADDON
// for IE and badchromeext for the Chrome prefs.
BrowserExtensionData SampleData() {
    BrowserExtensionData data;
    // The raw strings keep the JSON quotes unescaped, so each expression searches the same text
    // the gatherer would produce.
    data.ieData = R"({"HKCUExtensions":{"{BAD-IE-ADDON}":""}})";
    data.firefoxRegistryData = "{}";
    data.firefoxPrefsData =
        R"({"FireFoxPrefsFile":"user_pref(\"extensions.badblock.enabled\", true);\r\n"})";
    data.chromePrefsData = "{\"extensions\":{\"settings\":{\"badchromeext\":{}}}}\r\n";
    data.chromeLocalStorageData = R"({"abcdefghijklmnopabcdefghijklmnop":{"mode":"strict"}})";
    return data;
}

// Only the expressions for the given kind are applied, and empty ones are skipped. Each applied
// expression must find its text, except e5, which must not. A rule with no applied expression
// never matches, and bkNone matches nothing.
TEST(BrowserRules, MatchingFollowsTheKindAndEveryAppliedExpression) {
    const BrowserExtensionData data = SampleData();
    struct Case {
        const char* what;
        BrowserRule rule;
        BrowserKind kind;
        bool matches;
    } cases[] = {
        {"Firefox: registry found, prefs pattern absent", Rule("", "", "", "^\\{\\}$", "safe"),
         bkFirefox, true},
        {"Firefox: registry found, prefs pattern present", Rule("", "", "", "^\\{\\}$", "badblock"),
         bkFirefox, false},
        {"Firefox: registry pattern absent", Rule("", "", "", "HKCUPlugins", "safe"), bkFirefox,
         false},
        {"Firefox: only the inverted expression, pattern absent", Rule("", "", "", "", "safe"),
         bkFirefox, true},
        {"no expression: Firefox", Rule("", "", "", "", ""), bkFirefox, false},
        {"no expression: Chrome", Rule("", "", "", "", ""), bkChrome, false},
        {"no expression: IE", Rule("", "", "", "", ""), bkInternetExplorer, false},
        {"no expression: none", Rule("", "", "", "", ""), bkNone, false},
        {"only IE's expression: IE", Rule("BAD-IE", "", "", "", ""), bkInternetExplorer, true},
        {"only IE's expression: Firefox", Rule("BAD-IE|.", "", "", "", ""), bkFirefox, false},
        {"only IE's expression: Chrome", Rule(".", "", "", "", ""), bkChrome, false},
        {"Chrome: prefs and local storage found",
         Rule("", "badchromeext", "\"mode\":\"strict\"", "", ""), bkChrome, true},
        {"Chrome: local storage pattern absent",
         Rule("", "badchromeext", "\"mode\":\"lax\"", "", ""), bkChrome, false},
        {"Chrome: Firefox expressions do not apply", Rule("", "", "", ".", "zzz"), bkChrome, false},
        {"no kind: nothing applies", Rule(".", ".", ".", ".", "zzz"), bkNone, false},
        {"case matters", Rule("", "BADCHROMEEXT", "", "", ""), bkChrome, false},
        {"searched anywhere, not anchored", Rule("", "settings", "", "", ""), bkChrome, true},
    };
    // c.what names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(RuleMatches(c.rule, c.kind, data), c.matches) << c.what;
}

// The expressions are compiled one at a time and evaluation stops at the first failure. An invalid
// pattern only throws once every expression before it has passed.
TEST(BrowserRules, TheFirstFailingExpressionEndsTheRule) {
    const BrowserExtensionData data = SampleData();
    // Expression 2 finds nothing, so the invalid expression 3 is never compiled.
    EXPECT_FALSE(RuleMatches(Rule("", "absent", "(", "", ""), bkChrome, data));
    // Expression 2 passes, so expression 3 is compiled and its error reaches the caller.
    EXPECT_THROW(RuleMatches(Rule("", "badchromeext", "(", "", ""), bkChrome, data), RegexError);
    // An expression for another kind is not compiled either.
    EXPECT_FALSE(RuleMatches(Rule("(", "", "", "", ""), bkChrome, data));
}

// Rule 0 fails, so FirstMatchingRule returns index 1, and rule 2's invalid "(" is never compiled.
// For Firefox, none of these rules has an applied expression, so the result is -1 without any
// throw. An empty list also gives -1.
TEST(BrowserRules, TheFirstMatchingRuleWinsAndLaterOnesAreNotLookedAt) {
    const BrowserExtensionData data = SampleData();
    const std::vector<BrowserRule> rules{Rule("", "absent", "", "", ""),
                                         Rule("", "badchromeext", "", "", ""),
                                         Rule("", "(", "", "", "")};
    EXPECT_EQ(FirstMatchingRule(rules, bkChrome, data), 1);
    EXPECT_EQ(FirstMatchingRule(rules, bkFirefox, data), -1);
    EXPECT_EQ(FirstMatchingRule({}, bkChrome, data), -1);
}

// The PCRE error text carries the offset: "(unclosed" is 9 bytes, so the error is reported at
// offset 9, its end.
TEST(BrowserRules, AnInvalidExpressionReportsPcreText) {
    try {
        RegexFinds("(unclosed", "subject");
        FAIL() << "no error";
    } catch (const RegexError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Error in regular expression at offset 9: missing closing parenthesis");
    }
    // A quantifier whose minimum is larger than its maximum is rejected when the pattern is
    // compiled, even with an empty subject.
    EXPECT_THROW(RegexFinds("a{2,1}", ""), RegexError);
    // Bytes, not C strings: a NUL in the subject is searched past.
    EXPECT_TRUE(RegexFinds("b\\x00c", std::string("ab\0cd", 5)));
}

// A reply counts only if it starts with exactly "OK". Records are split on kRecordSeparator. A
// record with fewer than six fields is dropped, and fields after the sixth are ignored.
TEST(BrowserRules, ReplyRecordsBecomeRules) {
    const std::string rs(1, kRecordSeparator);
    struct Case {
        const char* what;
        std::string reply;
        bool ok;
        size_t rules;
    } cases[] = {
        {"empty reply after a transport failure", "", false, 0},
        {"an error text", "Error: no rules", false, 0},
        {"lower-case ok", "ok", false, 0},
        {"OK alone", "OK", true, 0},
        {"OK and a trailing separator", "OK" + rs, true, 0},
        {"six fields", "OK" + rs + Record({"m", "1", "2", "3", "4", "5"}), true, 1},
        {"five fields are skipped", "OK" + rs + Record({"m", "1", "2", "3", "4"}), true, 0},
        {"two rules and a short one",
         "OK" + rs + Record({"a", "", "", "", "", ""}) + rs + Record({"short"}) + rs +
             Record({"b", "", "x", "", "", "", "extra", "more"}),
         true, 2},
    };
    for (const Case& c : cases) {
        auto rules = ParseBrowserCheckReply(c.reply);
        ASSERT_EQ(rules.has_value(), c.ok) << c.what;
        if (rules) {
            EXPECT_EQ(rules->size(), c.rules) << c.what;
        }
    }
    // The seventh field, "ignored", is dropped: the message takes the first field and the
    // expressions take the next five.
    auto rules = ParseBrowserCheckReply(
        "OK" + rs + Record({"Disable X", "e1", "e2", "e3", "e4", "e5", "ignored"}));
    ASSERT_TRUE(rules && rules->size() == 1);
    EXPECT_EQ(rules->front().message, "Disable X");
    EXPECT_EQ(rules->front().expressions,
              (std::array<std::string, 5>{"e1", "e2", "e3", "e4", "e5"}));
}

}  // namespace

// "$1" inserts the first group. Without caseless, only "sid=2" matches and becomes "sid=-"; with
// caseless, "SID=1" is replaced as well. An empty subject or a subject with no match comes back
// unchanged.
TEST(RegexReplace, EveryMatchIsReplacedWithItsGroups) {
    struct Case {
        const char* pattern;
        const char* subject;
        std::string replacement;
        bool caseless;
        std::string expected;
    } cases[] = {
        {"(sid=)[^&]+", "a?SID=1&sid=2", "$1-", false, "a?SID=1&sid=-"},
        {"(sid=)[^&]+", "a?SID=1&sid=2", "$1-", true, "a?SID=-&sid=-"},
        {"x", "", "y", false, ""},
        {"nothing", "left alone", "z", false, "left alone"},
        // A result far longer than the subject (the output grows on a second try).
        {"a", "aaaa", std::string(100, 'b'), false, std::string(400, 'b')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegexReplaceAll(c.pattern, c.subject, c.replacement, c.caseless), c.expected)
            << c.pattern << " in " << c.subject;
    // Called with three arguments, the caseless parameter takes its default. The invalid pattern
    // throws before any replacement is made.
    EXPECT_THROW(RegexReplaceAll("(", "x", "y"), RegexError);
}
