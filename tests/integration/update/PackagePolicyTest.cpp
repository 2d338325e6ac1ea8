// The Debian package as an administrator installs it: its polkit action is what pkexec shows
// for the updater. The package is built from this build with CPack and installed with dpkg in a
// mount namespace whose /usr, /var and /etc are overlays (the machine's own stay untouched),
// with a system bus and polkitd of its own to answer pkaction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "UpdaterProcess.h"
#include "support/TempDir.h"

namespace varolan::test {
namespace {

const char kActionId[] = "com.varolan.varolancard-utility.install-update";

bool HaveTools() {
    for (const char* tool : {"/usr/bin/dpkg", "/usr/bin/cpack", "/usr/bin/pkaction",
                             "/usr/bin/dbus-daemon", "/usr/lib/polkit-1/polkitd"}) {
        if (::access(tool, X_OK) != 0)
            return false;
    }
    return CanRunAsRootInAMountNamespace();
}

// Installs deb in the overlays, starts the bus and polkitd, and writes what pkaction says of the
// action and how the updater was installed.
const char kInstallAndAsk[] = R"sh(set -e
t=$0; deb=$1
for d in usr var etc; do
  mkdir -p "$t/$d-up" "$t/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$t/$d-up,workdir=$t/$d-work" "/$d"
done
if [ -d /run/dbus ]; then mount -t tmpfs tmpfs /run/dbus; else mount -t tmpfs tmpfs /run; mkdir /run/dbus; fi
dpkg -i "$deb" > "$t/dpkg.log" 2>&1
stat -c '%U %a' /usr/lib/varolancard/updater > "$t/updater-mode"
dbus-daemon --system --fork --print-pid > "$t/dbus.pid"
/usr/lib/polkit-1/polkitd --no-debug > "$t/polkitd.log" 2>&1 &
polkitd=$!
status=1
for i in $(seq 100); do
  if pkaction --action-id "$2" --verbose > "$t/pkaction" 2>&1; then status=0; break; fi
  sleep 0.1
done
kill "$polkitd" "$(cat "$t/dbus.pid")" 2>/dev/null || true
exit $status
)sh";

TEST(PackagePolicyTest, TheInstalledPackageGivesPkexecTheUpdatersAction) {
    if (!HaveTools())
        GTEST_SKIP() << "needs root, mount namespaces, dpkg, cpack, dbus-daemon and polkitd";
    TempDir dir;
    ASSERT_EQ(RunToEnd({"/usr/bin/cpack", "-G", "DEB", "--config",
                        VAROLAN_BINARY_DIR "/CPackConfig.cmake", "-B", dir.file("package")},
                       dir.file("cpack.log")),
              0)
        << ReadFile(dir.file("cpack.log"));
    std::string deb;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("package"))) {
        if (entry.path().extension() == ".deb")
            deb = entry.path().string();
    }
    ASSERT_FALSE(deb.empty()) << ReadFile(dir.file("cpack.log"));

    std::filesystem::create_directories(dir.file("ns"));
    EXPECT_EQ(RunToEnd({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                        kInstallAndAsk, dir.file("ns"), deb, kActionId},
                       dir.file("run.log")),
              0)
        << ReadFile(dir.file("run.log")) << ReadFile(dir.file("ns/dpkg.log"))
        << ReadFile(dir.file("ns/pkaction")) << ReadFile(dir.file("ns/polkitd.log"));
    const std::string action = ReadFile(dir.file("ns/pkaction"));
    EXPECT_NE(action.find(std::string(kActionId) + ":"), std::string::npos) << action;
    EXPECT_NE(action.find("message:           VarolanCard Utility is installing an update."),
              std::string::npos)
        << action;
    // The administrator's password every time: no kept authorization, for any session.
    for (const char* line : {"implicit any:      auth_admin\n", "implicit inactive: auth_admin\n",
                             "implicit active:   auth_admin\n"})
        EXPECT_NE(action.find(line), std::string::npos) << line << action;
    EXPECT_NE(action.find("org.freedesktop.policykit.exec.path -> /usr/lib/varolancard/updater\n"),
              std::string::npos)
        << action;
    // The program the action names is root's, writable by root alone.
    EXPECT_EQ(ReadFile(dir.file("ns/updater-mode")), "root 755\n");
}

}  // namespace
}  // namespace varolan::test
