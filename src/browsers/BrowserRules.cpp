/*
 * Parses the service's browser-check reply into rules and matches them against the gathered data.
 * kUses ties each of the five expression slots to a browser kind, to a field of
 * BrowserExtensionData (through a member pointer) and to the sense of its test.
 */
#include "browsers/BrowserRules.h"

#include "browsers/RegexSearch.h"
#include "common/ByteConv.h"

namespace varolan {

namespace {

struct ExpressionUse {
    BrowserKind kind;
    // A member pointer, read through data.*subject, selects which text field this slot searches.
    std::string BrowserExtensionData::*subject;
    bool inverted;
};

// Expressions 1 to 5 of a rule record.
const std::array<ExpressionUse, 5> kUses{{
    {bkInternetExplorer, &BrowserExtensionData::ieData, false},
    {bkChrome, &BrowserExtensionData::chromePrefsData, false},
    {bkChrome, &BrowserExtensionData::chromeLocalStorageData, false},
    {bkFirefox, &BrowserExtensionData::firefoxRegistryData, false},
    {bkFirefox, &BrowserExtensionData::firefoxPrefsData, true},
}};

}  // namespace

std::optional<std::vector<BrowserRule>> ParseBrowserCheckReply(const std::string& reply) {
    // A reply shorter than two characters, such as "O", fails this test.
    if (reply.compare(0, 2, "OK") != 0)
        return std::nullopt;
    std::vector<BrowserRule> rules;
    // Record 0 is the status record, so parsing starts at record 1.
    const std::vector<std::string> records = SplitFields(kRecordSeparator, reply);
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string> fields = SplitFields(kFieldSeparator, records[i]);
        // A record with only five fields is dropped without notice.
        if (fields.size() < 6)
            continue;
        BrowserRule rule;
        rule.message = fields[0];
        // Fields 1 to 5 fill expression slots 0 to 4.
        for (size_t k = 0; k < rule.expressions.size(); ++k)
            rule.expressions[k] = fields[k + 1];
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool RuleMatches(const BrowserRule& rule, BrowserKind kind, const BrowserExtensionData& data) {
    bool applied = false;
    for (size_t k = 0; k < kUses.size(); ++k) {
        const std::string& expression = rule.expressions[k];
        // An expression written for another kind is skipped rather than counted as failed.
        if (expression.empty() || kUses[k].kind != kind)
            continue;
        applied = true;
        const bool found = RegexFinds(expression, data.*kUses[k].subject);
        // A normal expression fails when it finds nothing, and the inverted one fails when it
        // finds something. For example, a Firefox rule with only slot 5 set to "foo", checked
        // against prefs without "foo", gives found false, which differs from inverted true, so the
        // rule matches.
        if (found == kUses[k].inverted)
            return false;
    }
    // A rule that has no expression for this kind never matches.
    return applied;
}

int FirstMatchingRule(const std::vector<BrowserRule>& rules, BrowserKind kind,
                      const BrowserExtensionData& data) {
    for (size_t i = 0; i < rules.size(); ++i) {
        if (RuleMatches(rules[i], kind, data))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace varolan
