// The deployment CA file check on real files: none named, one that cannot be read, one that
// holds no PEM certificate (the loadable cases run with the test CA, in the integration tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/diagnosis/CaFileCheck.h"
#include "support/TempDir.h"

namespace varolan::test {
namespace {

TEST(CaFileCheck, SkipsOrNamesWhyAFileCannotBeUsed) {
    TempDir dir;
    std::ofstream(dir.file("text.pem")) << "hello\n";
    std::ofstream(dir.file("broken.pem"))
        << "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
    std::ofstream(dir.file("empty.pem"));
    // A folder in the file's place: unreadable even for root.
    std::filesystem::create_directory(dir.file("folder.pem"));
    struct Case {
        std::string path;
        CheckVerdict verdict;
        std::string code;
    } cases[] = {
        {"", CheckVerdict::Skip, "not-configured"},
        {dir.file("missing.pem"), CheckVerdict::Fail, "ca-file-unreadable"},
        {dir.file("folder.pem"), CheckVerdict::Fail, "ca-file-unreadable"},
        {dir.file("text.pem"), CheckVerdict::Fail, "ca-file-not-pem"},
        {dir.file("broken.pem"), CheckVerdict::Fail, "ca-file-not-pem"},
        {dir.file("empty.pem"), CheckVerdict::Fail, "ca-file-not-pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DiagnosisCheck check = CheckCaFile(c.path);
        EXPECT_EQ(check.key, "ca-file");
        EXPECT_EQ(check.verdict, c.verdict) << check.cause;
        EXPECT_EQ(check.code, c.code) << check.cause;
        EXPECT_EQ(check.facts.value("path", "?"), c.path);
        if (c.verdict == CheckVerdict::Fail) {
            EXPECT_NE(check.cause.find(c.path), std::string::npos) << check.cause;
            EXPECT_FALSE(check.facts.value("reason", "").empty()) << check.facts.dump();
            EXPECT_FALSE(check.next.empty());
            EXPECT_EQ(check.facts.value("certificates", -1), 0);
        }
    }
}

}  // namespace
}  // namespace varolan::test
