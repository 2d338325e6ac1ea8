// The report's two forms and what is kept out of them.
#include <gtest/gtest.h>

#include "app/diagnosis/DiagnosisReport.h"
#include "app/diagnosis/RunDiagnosis.h"

using namespace varolan;

namespace {

DiagnosisReport Sample() {
    DiagnosisReport report;
    report.checks.push_back({.key = "smartcard-service",
                             .title = "Smart card service",
                             .verdict = CheckVerdict::Pass,
                             .code = "ok",
                             .cause = "pcscd answers"});
    DiagnosisCheck card{.key = "card",
                        .title = "VarolanCard",
                        .verdict = CheckVerdict::Fail,
                        .code = "no-card",
                        .cause = "no card is in any reader",
                        .next = "Insert your VarolanCard into the card reader."};
    card.facts["readers"] = {"A", "B", "C", "D"};
    card.facts["port"] = {{"value", 8080}, {"from", "settings file"}};
    card.facts["file"] = "/home/jdoe/Documents/Tamberlo/Tamberlo.ini";
    report.checks.push_back(card);
    report.checks.push_back({.key = "agent", .title = "Running agent", .code = "none"});
    return report;
}

TEST(DiagnosisReport, JsonHasStableKeysAndTheOverallVerdict) {
    DiagnosisReport report = Sample();
    nlohmann::json json = ReportJson(report);
    EXPECT_EQ(json["program"], "varolancard-utility");
    EXPECT_EQ(json["passed"], false);
    ASSERT_EQ(json["checks"].size(), 3u);
    const nlohmann::json& card = json["checks"][1];
    for (const char* key : {"key", "title", "verdict", "code", "cause", "next", "facts"})
        EXPECT_TRUE(card.contains(key)) << key;
    EXPECT_EQ(card["verdict"], "FAIL");
    EXPECT_EQ(json["checks"][2]["verdict"], "SKIP");
    // A skipped check does not fail the run; a failed one does.
    report.checks[1].verdict = CheckVerdict::Pass;
    EXPECT_TRUE(report.Passed());
    EXPECT_EQ(ReportJson(report)["passed"], true);
    // Bytes that are not UTF-8 never break the output.
    report.checks[0].cause = "reader \xE9\xFF";
    EXPECT_NO_THROW(ReportJsonText(report));
}

TEST(DiagnosisReport, TextShowsEachVerdictWithItsNextStepAndFacts) {
    const std::string text = ReportText(Sample());
    EXPECT_NE(text.find("[PASS] Smart card service: Pcscd answers.\n"), std::string::npos);
    EXPECT_NE(text.find("[FAIL] VarolanCard: No card is in any reader.\n"
                        "       Next step: Insert your VarolanCard into the card reader.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("       port: 8080 (from settings file)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("       readers:\n         A\n         B\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[SKIP] Running agent\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1 check failed."), std::string::npos);
}

TEST(DiagnosisReport, PersonalValuesAndTheHomeFolderAreMasked) {
    struct Case {
        const char* value;
        const char* masked;
    } cases[] = {
        {"john.doe@example.com", "j***@example.com"},
        {"John Doe", "J***"},
        {"@example.com", "@***"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskPersonal(c.value), c.masked) << c.value;

    DiagnosisReport report = Sample();
    report.checks[1].cause = "cannot read /home/jdoe/Documents";
    ShortenHomePaths(report, "/home/jdoe/");
    const std::string text = ReportText(report) + ReportJsonText(report);
    EXPECT_EQ(text.find("jdoe"), std::string::npos) << text;
    EXPECT_NE(text.find("~/Documents/Tamberlo/Tamberlo.ini"), std::string::npos);
    // A home of "/" shortens nothing.
    report = Sample();
    ShortenHomePaths(report, "/");
    EXPECT_NE(ReportText(report).find("/home/jdoe/Documents"), std::string::npos);
}

}  // namespace
