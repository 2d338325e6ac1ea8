/*
 * Tests the deployment settings: the compiled defaults, and how LoadDeploymentFile lays an ini
 * file's [Deployment] keys over them. A key absent from the file keeps its default, and a
 * malformed value is dropped. A file that does not exist yields the defaults with an empty
 * sourceFile.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/Deployment.h"
#include "support/TempDir.h"

using namespace varolan;
using varolan::test::TempDir;

TEST(Deployment, CompiledDefaultsHoldNoSecret) {
    DeploymentValues d = DefaultDeployment();
    // The default server must use HTTPS and end in /lbs, while both fail-over defaults below use
    // plain http.
    EXPECT_EQ(d.serverURL.substr(0, 8), "https://");
    EXPECT_EQ(d.serverURL.substr(d.serverURL.size() - 4), "/lbs");
    ASSERT_EQ(d.failOverDefaults.size(), 2u);
    for (const auto& f : d.failOverDefaults)
        EXPECT_EQ(f.substr(0, 7), "http://");
    EXPECT_EQ(d.trustedPrefixes.size(), 4u);
    // Neither read password has a default; each stays unset unless a file gives it.
    EXPECT_FALSE(d.readPasswordPrimary.has_value());
    EXPECT_FALSE(d.readPasswordSecondary.has_value());
    // The canonical test card's serial number passes the check modulus.
    EXPECT_EQ(123456789 % d.snCheckModulus, 0);
}

TEST(Deployment, FileValuesOverrideDefaultsAndMalformedOnesAreIgnored) {
    TempDir dir;
    std::ofstream(dir.file("deployment.ini"))
        << "[Deployment]\nServerURL=https://127.0.0.1:8443/lbs\nFailOverServer1=http://fo/lbs\n"
           "SNCheckModulus=3607\nCAFile=/tmp/ca.pem\nReadPasswordPrimary=0A0B0C\n"
           "ReadPasswordSecondary=XYZ123\n";
    DeploymentValues d = LoadDeploymentFile(dir.file("deployment.ini"));
    EXPECT_EQ(d.serverURL, "https://127.0.0.1:8443/lbs");
    // Only FailOverServer1 is in the file, and it fills index 1, so index 0 keeps its default.
    EXPECT_EQ(d.failOverDefaults[0], DefaultDeployment().failOverDefaults[0]);
    EXPECT_EQ(d.failOverDefaults[1], "http://fo/lbs");
    EXPECT_EQ(d.snCheckModulus, 3607);
    EXPECT_EQ(d.caFile, "/tmp/ca.pem");
    ASSERT_TRUE(d.readPasswordPrimary.has_value());
    // Hex pairs are decoded into raw bytes: "0A0B0C" becomes three bytes.
    EXPECT_EQ(*d.readPasswordPrimary, std::string("\x0A\x0B\x0C"));
    // "XYZ123" is not hexadecimal, so the secondary password stays unset rather than holding bad
    // bytes.
    EXPECT_FALSE(d.readPasswordSecondary.has_value());
    EXPECT_EQ(d.sourceFile, dir.file("deployment.ini"));

    DeploymentValues missing = LoadDeploymentFile(dir.file("nothing.ini"));
    EXPECT_EQ(missing.serverURL, DefaultDeployment().serverURL);
    EXPECT_TRUE(missing.sourceFile.empty());
}
