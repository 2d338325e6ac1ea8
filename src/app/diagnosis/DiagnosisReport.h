#pragma once
// The report of `varolancard-utility --diagnose`: a chain of checks, each PASS, FAIL or SKIP with
// a one-line cause and next step, shown to a person as text or to a program as one JSON object
// with stable keys. No check puts a secret into it (session IDs, launch tokens, passwords, keys,
// cipher data); personal names and e-mail addresses go through MaskPersonal.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/MaskPersonal.h"

namespace varolan {

enum class CheckVerdict { Pass, Fail, Skip };

struct DiagnosisCheck {
    std::string key = {};    // stable: "smartcard-service", "reader", "server", "ca-file" ...
    std::string title = {};  // for people: "Smart card service", "Reader Virtual PCD 00 00"
    CheckVerdict verdict = CheckVerdict::Skip;
    std::string code = {};   // stable cause: "ok", "no-service", "unknown-issuer", "port-taken" ...
    std::string cause = {};  // one line: what was found
    std::string next = {};   // one line: what to do about it; empty when nothing is to be done
    nlohmann::json facts = nlohmann::json::object();  // what was read, under stable keys
};

struct DiagnosisReport {
    std::vector<DiagnosisCheck> checks;
    // A check did not end within the time limit and was left running: the process that made
    // the report must end rather than wait for it (it still uses the environment's services).
    bool incomplete = false;
    // True when no check failed (skipped ones do not count against it).
    bool Passed() const;
};

const char* VerdictName(CheckVerdict verdict);  // "PASS", "FAIL", "SKIP"

// check with its verdict, code, cause and next step set.
DiagnosisCheck WithVerdict(DiagnosisCheck check, CheckVerdict verdict, const std::string& code,
                           const std::string& cause, const std::string& next);

// A cause as the report shows it: a sentence with a capital and a full stop.
std::string AsSentence(std::string text);

// {"program", "version", "passed", "checks": [{"key", "title", "verdict", "code", "cause",
// "next", "facts"}]}: one object.
nlohmann::json ReportJson(const DiagnosisReport& report);
// The object as text; bytes that are not UTF-8 are replaced, never a failure.
std::string ReportJsonText(const DiagnosisReport& report);
// One block per check: "[PASS] title: cause" and, indented, the next step and the facts.
std::string ReportText(const DiagnosisReport& report);

}  // namespace varolan
