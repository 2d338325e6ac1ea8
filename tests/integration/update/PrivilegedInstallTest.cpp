// The updater's privileged step run as root against the test update host: it installs only the
// package the system-wide deployment's host offers, read through no link, owned by the user who
// asked, never copying more than the offered size, and says nothing about a file it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "UpdaterProcess.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"

namespace varolan::test {
namespace {

constexpr uid_t kUser = 4321;       // the user who asks for the install (PKEXEC_UID)
constexpr uid_t kOtherUser = 4322;  // somebody else

// Each test runs the updater's privileged install step as root inside a mount namespace. The
// simulator's manifest is the offer, and a script standing in for apt-get records what it was
// given.
class PrivilegedInstallTest : public ::testing::Test {
  protected:
    // The order matters here. The skip check comes first, then the simulator it depends on is
    // started, then the deployment file naming that host and CA is written, and finally the
    // genuine package is built.
    void SetUp() override {
        if (!CanRunAsRootInAMountNamespace())
            GTEST_SKIP() << "needs root and mount namespaces to stand in for system files";
        // The deployment file below needs the simulator's https URL, so the simulator is started
        // first.
        sim = StartTestService();
        ASSERT_TRUE(sim) << "the service simulator did not start";
        std::ofstream(dir.file("deployment.ini"))
            << "[Deployment]\nUpdateHost=" << sim->HttpsURL("localhost", "")
            << "\nCAFile=" << kTestCaFile << "\n";
        // The fake package tool records its arguments, the bytes it was given and who owns their
        // folder.
        WriteScript(dir.file("apt-get"), "printf '%s|' \"$@\" > '" + dir.file("tool-args") +
                                             "'\ncat \"$3\" > '" + dir.file("tool-bytes") +
                                             "'\nstat -c '%U %a' \"$(dirname \"$3\")\" > '" +
                                             dir.file("tool-folder") + "'");
        // Packages are built for the running system's architecture, so only the deliberate
        // other-architecture case differs.
        arch = SystemArchitecture();
        ASSERT_FALSE(arch.empty());
        // The genuine package matches the offered name and version. dpkg-deb's log is shown if
        // building it fails.
        genuine = BuildDeb(dir.path(), "varolancard-utility", "4.1.0", arch);
        ASSERT_FALSE(genuine.empty()) << ReadFile(dir.file("dpkg-deb.log"));
    }
    // sim is null when SetUp skipped or failed before starting it.
    void TearDown() override {
        if (sim)
            sim->Stop();
    }

    // Publishes a manifest offering version with the byte count of bytes. It includes their digest
    // only when withDigest is true, otherwise an empty string.
    void Offer(const std::string& version, const std::string& bytes, bool withDigest) {
        sim->State().Updates().SetManifest(ManifestOffering(
            version, static_cast<long long>(bytes.size()), withDigest ? DigestHex(bytes) : ""));
    }
    // A copy of a package as the user's file.
    std::string UsersFile(const std::string& from, const std::string& name, uid_t owner = kUser) {
        // Copies the package into the test folder and hands it to owner. chown needs the root that
        // SetUp checked for.
        const std::string path = dir.file(name);
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    }
    // Runs the privileged step for path as pkexec would for kUser; its exit status. With
    // installed, the package database holds this product at that version.
    int Install(const std::string& path, const std::string& installed = "") {
        // status stays empty when no version is given, and no extra package database is passed to
        // the namespace.
        std::string status;
        if (!installed.empty()) {
            // Builds a package database containing the system's own entries plus an installed
            // entry for this product at the given version and the system's architecture.
            status = dir.file("dpkg-status");
            std::ofstream(status)
                << ReadFile("/var/lib/dpkg/status")
                << "\nPackage: varolancard-utility\nStatus: install ok installed\n"
                   "Maintainer: Varolan <support@varolan.example>\nArchitecture: "
                << arch << "\nVersion: " << installed << "\nDescription: desktop agent\n";
        }
        // Removes the previous run's evidence, so the absence of tool-args afterwards means the
        // tool was not run this time.
        std::filesystem::remove(dir.file("tool-args"));
        std::filesystem::remove(dir.file("updater.log"));
        // Spawns the updater with PKEXEC_UID set to kUser, so the step treats kUser as the user
        // who asked.
        pid_t pid = Spawn(
            InUpdateNamespace(dir.file("apt-get"), dir.file("deployment.ini"), dir.file("cache"),
                              {kUpdater, "--install-package", path}, status),
            {"PKEXEC_UID=" + std::to_string(kUser)}, dir.file("updater.log"));
        // Returns -1 when spawning failed, otherwise the exit status from WaitExit with a limit of
        // 60000.
        return pid > 0 ? WaitExit(pid, 60000) : -1;
    }

    TempDir dir;
    std::unique_ptr<sim::ServiceSim> sim;
    std::string arch;
    std::string genuine;
};

// Runs once with a digest in the offer and an older version installed, and once with size alone
// and no database entry.
TEST_F(PrivilegedInstallTest, InstallsARootCopyOfTheOfferedPackage) {
    for (bool withDigest : {true, false}) {
        SCOPED_TRACE(withDigest ? "offer with a digest" : "offer with its size alone");
        const std::string bytes = ReadFile(genuine);
        Offer("4.1.0", bytes, withDigest);
        const std::string path = UsersFile(genuine, "agent 4.1.0.deb");  // one argument
        // With the product in the package database or without (a build tree's updater).
        ASSERT_EQ(Install(path, withDigest ? "4.0.20" : ""), 0)
            << ReadFile(dir.file("updater.log"));
        // The tool prints each argument followed by "|". The copy is named varolancard-utility.deb
        // inside a per-run folder under /var/cache, whatever the user's file was called.
        const std::string args = ReadFile(dir.file("tool-args"));
        const std::string prefix = "install|-y|/var/cache/varolancard-update.";
        ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
        EXPECT_EQ(args.substr(args.rfind('/')), "/varolancard-utility.deb|");
        EXPECT_EQ(ReadFile(dir.file("tool-bytes")), bytes);
        // The folder holding the copy belongs to root with mode 700.
        EXPECT_EQ(ReadFile(dir.file("tool-folder")), "root 700\n");
        // The folder that backs root's copies is empty again after the install.
        EXPECT_EQ(Listing(dir.file("cache")), "") << "root's copy folder stayed";
    }
}

// Each case prepares an offer and a file that must be refused, with the expected exit status: 70
// or 71 according to the table.
TEST_F(PrivilegedInstallTest, RefusesWhatIsNotTheOfferedPackage) {
    const std::string genuineBytes = ReadFile(genuine);
    const std::string otherName = BuildDeb(dir.path(), "other-tool", "4.1.0", arch);
    const std::string older = BuildDeb(dir.path(), "varolancard-utility", "4.0.1", arch);
    const std::string newer = BuildDeb(dir.path(), "varolancard-utility", "4.2.0", arch);
    const std::string same = BuildDeb(dir.path(), "varolancard-utility", "4.0.20", arch);
    // The other architecture is s390x unless the system is s390x, in which case it is arm64, so it
    // always differs from arch.
    const std::string otherArch =
        BuildDeb(dir.path(), "varolancard-utility", "4.1.0", arch == "s390x" ? "arm64" : "s390x");
    ASSERT_FALSE(otherName.empty() || older.empty() || newer.empty() || same.empty() ||
                 otherArch.empty());
    // The real folder holds files reached through links in the link cases.
    std::filesystem::create_directories(dir.file("real"));
    ::chmod(dir.file("real").c_str(), 0755);

    struct Case {
        const char* name;
        // Sets the offer and lays out the file; returns the path handed to the step.
        std::function<std::string()> prepare;
        int status;
        std::string installed = "";  // the product's version in the package database, if any
    };
    const std::vector<Case> cases = {
        {"a package of another name",
         [&] {
             Offer("4.1.0", ReadFile(otherName), true);
             return UsersFile(otherName, "u.deb");
         },
         71},
        {"an older version than the offer's",
         [&] {
             Offer("4.1.0", ReadFile(older), true);
             return UsersFile(older, "u.deb");
         },
         71},
        {"a newer version than the offer's",
         [&] {
             Offer("4.1.0", ReadFile(newer), true);
             return UsersFile(newer, "u.deb");
         },
         71},
        // The manifest's order reads the installed 4.0.20-1 as 4.0.0, the package tool's as
        // above the offered 4.0.20.
        {"an offer the package tool does not order above the installed version",
         [&] {
             Offer("4.0.20", ReadFile(same), true);
             return UsersFile(same, "u.deb");
         },
         71, "4.0.20-1"},
        {"an offer not newer than the installed version",
         [&] {
             Offer("4.0.1", ReadFile(older), true);
             return UsersFile(older, "u.deb");
         },
         70},
        {"another architecture",
         [&] {
             Offer("4.1.0", ReadFile(otherArch), true);
             return UsersFile(otherArch, "u.deb");
         },
         71},
        {"a package not matching the offer's digest",
         [&] {
             // The offer is another build of the same size.
             std::string offered = genuineBytes;
             // Flipping one bit of the middle byte keeps the size but changes the digest.
             offered[offered.size() / 2] ^= 1;
             Offer("4.1.0", offered, true);
             return UsersFile(genuine, "u.deb");
         },
         71},
        {"a package not matching the offer's size (no digest offered)",
         [&] {
             // With no digest, a size one byte larger than the file is the only difference from
             // the genuine package.
             Offer("4.1.0", genuineBytes + "x", false);
             return UsersFile(genuine, "u.deb");
         },
         71},
        {"an oversized file",
         [&] {
             Offer("4.1.0", genuineBytes, true);
             const std::string path = UsersFile(genuine, "u.deb");
             // Appends 1 MiB past the offered size, while the offer still names the genuine size
             // and digest.
             std::ofstream(path, std::ios::app) << std::string(1 << 20, 'x');
             return path;
         },
         71},
        {"a sparse 300 MB file",
         [&] {
             Offer("4.1.0", genuineBytes, false);
             const std::string path = UsersFile(genuine, "u.deb");
             // Extends the file to 300ull << 20 = 314572800 bytes, mostly as a hole. Together with
             // the 20-second bound below, this checks that no more than the offered size is
             // copied.
             std::filesystem::resize_file(path, 300ull << 20);
             return path;
         },
         71},
        {"a linked parent folder",
         [&] {
             Offer("4.1.0", genuineBytes, true);
             UsersFile(genuine, "real/u.deb");
             // Any link left from an earlier run is removed first, because
             // create_directory_symlink fails if the name exists.
             std::filesystem::remove(dir.file("updates"));
             std::filesystem::create_directory_symlink(dir.file("real"), dir.file("updates"));
             return dir.file("updates/u.deb");
         },
         70},
        {"a link to the package",
         [&] {
             Offer("4.1.0", genuineBytes, true);
             UsersFile(genuine, "real/u.deb");
             // Same as above for the file link.
             std::filesystem::remove(dir.file("link.deb"));
             std::filesystem::create_symlink(dir.file("real/u.deb"), dir.file("link.deb"));
             return dir.file("link.deb");
         },
         70},
        {"a file of another user",
         [&] {
             Offer("4.1.0", genuineBytes, true);
             return UsersFile(genuine, "u.deb", kOtherUser);
         },
         70},
        {"a FIFO",
         [&] {
             Offer("4.1.0", genuineBytes, true);
             // Opening a FIFO to read it can block until a writer appears, so a step that opened
             // it would trip the time bound below.
             std::filesystem::remove(dir.file("fifo.deb"));
             ::mkfifo(dir.file("fifo.deb").c_str(), 0644);
             ::chown(dir.file("fifo.deb").c_str(), kUser, kUser);
             return dir.file("fifo.deb");
         },
         70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Install(path, c.installed), c.status) << ReadFile(dir.file("updater.log"));
        // Every refusal must come within 20 seconds, even for the sparse file and the FIFO.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        // No tool-args means the fake apt-get never ran for this case.
        EXPECT_FALSE(std::filesystem::exists(dir.file("tool-args"))) << "installed";
        EXPECT_EQ(Listing(dir.file("cache")), "") << "root's copy folder stayed";
        // Nothing about the file: neither its digest nor its control fields.
        const std::string log = ReadFile(dir.file("updater.log"));
        std::error_code ec;
        // Only regular files under 1 << 22 = 4194304 bytes are hashed, so the sparse 300 MB file
        // is skipped.
        if (std::filesystem::is_regular_file(path, ec) &&
            std::filesystem::file_size(path) < (1u << 22)) {
            EXPECT_EQ(log.find(DigestHex(ReadFile(path))), std::string::npos) << log;
        }
        // The control field naming the other package must not appear in the log.
        EXPECT_EQ(log.find("other-tool"), std::string::npos) << log;
    }
}

// A root-owned system file and a nonexistent path must give the same status and an identical log.
TEST_F(PrivilegedInstallTest, TellsNothingOfPathsThatAreNotTheUsersFiles) {
    Offer("4.1.0", ReadFile(genuine), true);
    // A file of root's that exists and a path that does not get the same answer.
    std::vector<std::string> answers;
    for (const std::string& path : {std::string("/etc/shadow"), dir.file("missing.deb")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Install(path), 70);
        answers.push_back(ReadFile(dir.file("updater.log")));
        EXPECT_EQ(Listing(dir.file("cache")), "");
    }
    // Identical logs mean the answer does not show whether the path exists.
    EXPECT_EQ(answers[0], answers[1]);
    // The refusal still writes something, so the comparison is not between two empty logs.
    EXPECT_FALSE(answers[0].empty());
}

}  // namespace
}  // namespace varolan::test
