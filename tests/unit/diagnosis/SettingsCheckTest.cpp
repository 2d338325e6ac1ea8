// The settings in force, each with its source, read without touching the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/diagnosis/SettingsCheck.h"
#include "support/TempDir.h"

using namespace varolan;

namespace {

DeploymentValues DeploymentFromFile() {
    DeploymentValues deployment = DefaultDeployment();
    deployment.sourceFile = "/etc/xdg/varolancard/deployment.ini";
    deployment.serverURL = "https://lbs.example.com/lbs";
    deployment.readPasswordPrimary = Bytes("\x11\x22\x33", 3);
    deployment.readPasswordSecondary = Bytes("\x44\x55\x66", 3);
    return deployment;
}

TEST(SettingsCheck, EachValueNamesWhereItCameFrom) {
    test::TempDir dir;
    const std::string file = dir.file("Tamberlo.ini");
    const DeploymentValues deployment = DeploymentFromFile();

    // No file: the deployment's values and the defaults, and the file is not created.
    SettingsInForce settings = ReadSettingsInForce(file, deployment);
    EXPECT_EQ(settings.fileState, "missing");
    EXPECT_EQ(settings.serverURL, "https://lbs.example.com/lbs");
    EXPECT_EQ(settings.serverURLSource, "deployment file");
    EXPECT_EQ(settings.serverPortSource, "default");
    EXPECT_FALSE(std::filesystem::exists(file));
    DiagnosisCheck check = CheckSettings(settings, deployment);
    EXPECT_EQ(check.verdict, CheckVerdict::Pass);
    EXPECT_EQ(check.facts["server"]["from"], "deployment file");

    std::ofstream(file) << "[Settings]\nServerURL=https://other.example.com/lbs\nServerPort=8090\n"
                           "FailOverServer0=http://a/lbs\nFailOverServer2=http://c/lbs\n"
                           "SelectedReader=Reader A\n";
    settings = ReadSettingsInForce(file, deployment);
    EXPECT_EQ(settings.fileState, "ok");
    EXPECT_EQ(settings.serverURL, "https://other.example.com/lbs");
    EXPECT_EQ(settings.serverURLSource, "settings file");
    EXPECT_EQ(settings.serverPort, 8090);
    // The agent stops at the first missing number.
    EXPECT_EQ(settings.failOverServers, std::vector<std::string>{"http://a/lbs"});
    EXPECT_EQ(settings.selectedReader, "Reader A");
    check = CheckSettings(settings, deployment);
    EXPECT_EQ(check.facts["local-port"]["value"], 8090);
    // The read passwords are never shown, only whether they are set.
    EXPECT_EQ(check.facts["read-password-primary"], "set");
    EXPECT_EQ(check.facts["read-password-secondary"], "set");
    const std::string json = check.facts.dump();
    EXPECT_EQ(json.find("112233"), std::string::npos);
    EXPECT_EQ(json.find("\x11\x22\x33"), std::string::npos);

    // A port the agent would not take reads as the default, as in the agent.
    std::ofstream(file) << "[Settings]\nServerPort=0\n";
    settings = ReadSettingsInForce(file, deployment);
    EXPECT_EQ(settings.serverPort, 8080);
    EXPECT_EQ(settings.serverPortSource, "default");
}

TEST(SettingsCheck, AFileThatCannotBeReadWholeFails) {
    test::TempDir dir;
    const DeploymentValues deployment = DefaultDeployment();
    // A folder in the file's place (root reads any file, so no permission trick would do).
    std::filesystem::create_directories(dir.file("Tamberlo.ini"));
    DiagnosisCheck check =
        CheckSettings(ReadSettingsInForce(dir.file("Tamberlo.ini"), deployment), deployment);
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "settings-unreadable");

    std::ofstream(dir.file("damaged.ini"), std::ios::binary)
        << std::string("[Settings]\nServerPort=8090\n\0ServerURL=x\n", 40);
    check = CheckSettings(ReadSettingsInForce(dir.file("damaged.ini"), deployment), deployment);
    EXPECT_EQ(check.code, "settings-damaged");
    EXPECT_FALSE(check.next.empty());
    EXPECT_EQ(check.facts["deployment-file"], "(none: compiled defaults)");
    EXPECT_EQ(check.facts["read-password-primary"], "not set");
}

}  // namespace
