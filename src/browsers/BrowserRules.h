#pragma once
// The service's browser-extension rules and how they are matched.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "browsers/BrowserExtensionData.h"
#include "browsers/BrowserKind.h"

namespace varolan {

// One rule record: the message, then five expressions (empty: not used), each for one browser
// kind and one part of the data. The fifth has the inverted sense: it passes when it finds
// nothing.
struct BrowserRule {
    std::string message;
    std::array<std::string, 5> expressions;
};

// The rules of a "/sc/browsercheck" reply: the records after the status record that have at
// least six fields (further fields ignored). None when the reply does not start with "OK".
std::optional<std::vector<BrowserRule>> ParseBrowserCheckReply(const std::string& reply);

// A rule matches when at least one of its expressions applies to the kind and every applied
// one passes; they are tried in order and the first that does not pass ends the rule. Throws
// RegexError for an expression that does not compile.
bool RuleMatches(const BrowserRule& rule, BrowserKind kind, const BrowserExtensionData& data);

// The index of the first matching rule; -1 when none matches. Throws RegexError.
int FirstMatchingRule(const std::vector<BrowserRule>& rules, BrowserKind kind,
                      const BrowserExtensionData& data);

}  // namespace varolan
