/*
 * Renders a finished list of checks in two forms. ReportJson builds one JSON object whose passed
 * flag comes from Passed, and ReportText writes the same checks as indented lines for a person.
 * Both pass each cause through AsSentence, so checks may store causes in lowercase without a full
 * stop. VerdictName gives both forms the same PASS, FAIL and SKIP labels, and FactText, used only
 * by the text form, flattens each fact value to one line.
 */
#include "app/diagnosis/DiagnosisReport.h"

#include <algorithm>

#include "runtime/Version.h"

namespace varolan {

bool DiagnosisReport::Passed() const {
    // A report with no checks counts as passed, since none_of is true on an empty range.
    return std::none_of(checks.begin(), checks.end(), [](const DiagnosisCheck& check) {
        return check.verdict == CheckVerdict::Fail;
    });
}

const char* VerdictName(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::Pass:
            return "PASS";
        case CheckVerdict::Fail:
            return "FAIL";
        case CheckVerdict::Skip:
            break;
    }
    // Skip, and any value outside the three named ones, falls through to SKIP.
    return "SKIP";
}

DiagnosisCheck WithVerdict(DiagnosisCheck check, CheckVerdict verdict, const std::string& code,
                           const std::string& cause, const std::string& next) {
    check.verdict = verdict;
    check.code = code;
    check.cause = cause;
    check.next = next;
    return check;
}

std::string AsSentence(std::string text) {
    if (text.empty())
        return text;
    // Only an ASCII lowercase first byte is raised; a cause starting with a digit, a quote or a
    // multibyte character keeps it. For example "port is taken" becomes "Port is taken.".
    if (text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    const char last = text.back();
    if (last != '.' && last != '!' && last != '?')
        text += '.';
    return text;
}

nlohmann::json ReportJson(const DiagnosisReport& report) {
    nlohmann::json checks = nlohmann::json::array();
    for (const DiagnosisCheck& check : report.checks) {
        checks.push_back({{"key", check.key},
                          {"title", check.title},
                          {"verdict", VerdictName(check.verdict)},
                          {"code", check.code},
                          {"cause", AsSentence(check.cause)},
                          {"next", check.next},
                          {"facts", check.facts}});
    }
    return {{"program", "varolancard-utility"},
            {"version", kProgramVersion},
            {"passed", report.Passed()},
            {"checks", checks}};
}

std::string ReportJsonText(const DiagnosisReport& report) {
    // Indents by 2 with ASCII escaping off, so non-ASCII text stays UTF-8; the replace handler
    // substitutes invalid bytes instead of throwing.
    return ReportJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// A fact as one line of text: strings as they are, lists joined, anything else as JSON.
std::string FactText(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    // A value with its source: "8080 (from settings file)".
    if (value.is_object() && value.contains("value") && value.contains("from"))
        return FactText(value["value"]) + " (from " + FactText(value["from"]) + ")";
    if (value.is_array()) {
        std::string joined;
        for (const nlohmann::json& item : value) {
            if (!joined.empty())
                joined += ", ";
            joined += FactText(item);
        }
        // An empty list prints as "(none)" instead of an empty field.
        return joined.empty() ? "(none)" : joined;
    }
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ReportText(const DiagnosisReport& report) {
    std::string text = "VarolanCard Utility " + std::string(kProgramVersion) + " diagnosis\n\n";
    int failed = 0;
    for (const DiagnosisCheck& check : report.checks) {
        if (check.verdict == CheckVerdict::Fail)
            ++failed;
        text += "[" + std::string(VerdictName(check.verdict)) + "] " + check.title;
        if (!check.cause.empty())
            text += ": " + AsSentence(check.cause);
        text += "\n";
        if (!check.next.empty())
            text += "       Next step: " + check.next + "\n";
        for (const auto& [name, value] : check.facts.items()) {
            // A long list (readers, log lines) one item a line.
            if (value.is_array() && value.size() > 3) {
                text += "       " + name + ":\n";
                for (const nlohmann::json& item : value)
                    text += "         " + FactText(item) + "\n";
            } else {
                text += "       " + name + ": " + FactText(value) + "\n";
            }
        }
    }
    text += "\n";
    // Only FAIL checks are counted, so a report made only of skips still ends with "Every check
    // passed.".
    text += failed == 0 ? "Every check passed.\n"
                        : std::to_string(failed) + (failed == 1 ? " check" : " checks") +
                              " failed. Send this report (--diagnose) to support with your "
                              "question.\n";
    return text;
}

}  // namespace varolan
