/*
 * Builds the deployment values that are in force: it starts from the compiled defaults and copies
 * over only the [Deployment] keys that are present in one ini file. Deployment() reads that file
 * once per process and caches the result in a function-local static. A test override, once set, is
 * returned instead. Keys that are absent or malformed leave the default in place, and the two
 * password keys are set only from well-formed values.
 */
#include "runtime/Deployment.h"

#include <SimpleIni.h>

#include <QStandardPaths>
#include <memory>

#include "common/ByteConv.h"

namespace varolan {

namespace {

const char kSection[] = "Deployment";
std::unique_ptr<DeploymentValues> gOverride;

// Gives a value only when the hex decodes to exactly 3 bytes, so 6 hex digits give 3 bytes and 4
// digits give 2, which is rejected. A ConvertError is swallowed the same way.
std::optional<Bytes> ReadPassword(const CSimpleIniA& ini, const char* key) {
    const char* value = ini.GetValue(kSection, key, nullptr);
    if (value == nullptr)
        return std::nullopt;
    try {
        Bytes bytes = HexToBytes(value);
        if (bytes.size() == 3)
            return bytes;
    } catch (const ConvertError&) {
    }
    return std::nullopt;  // a malformed password counts as not configured
}

}  // namespace

DeploymentValues DefaultDeployment() {
    DeploymentValues v;
    v.serverURL = "https://lbs.varolan.com/lbs";
    v.failOverDefaults = {"http://lbs1.varolan.com/lbs", "http://lbs2.varolan.com/lbs"};
    v.trustedDomain = "varolan.com";
    v.trustedPrefixes = {"www", "lbs", "lbs1", "lbs2"};
    v.imagesURL = "http://www.varolan.com/imgs";
    v.updateHost = "https://update.varolan.com";
    v.snCheckModulus = 9;
    return v;
}

DeploymentValues LoadDeploymentFile(const std::string& path) {
    DeploymentValues v = DefaultDeployment();
    CSimpleIniA ini;
    // A missing or unreadable file gives the plain defaults, and sourceFile stays empty.
    if (ini.LoadFile(path.c_str()) < 0)
        return v;
    v.sourceFile = path;
    auto str = [&](const char* key, std::string& target) {
        const char* value = ini.GetValue(kSection, key, nullptr);
        if (value != nullptr)
            target = value;
    };
    str("ServerURL", v.serverURL);
    str("TrustedDomain", v.trustedDomain);
    str("ImagesURL", v.imagesURL);
    str("UpdateHost", v.updateHost);
    str("CAFile", v.caFile);
    // The loop is bounded by the size of the default list, so a file can replace the two entries
    // but not add more; FailOverServer2 is never read.
    for (size_t i = 0; i < v.failOverDefaults.size(); ++i) {
        str(("FailOverServer" + std::to_string(i)).c_str(), v.failOverDefaults[i]);
    }
    for (size_t i = 0; i < v.trustedPrefixes.size(); ++i) {
        str(("TrustedPrefix" + std::to_string(i)).c_str(), v.trustedPrefixes[i]);
    }
    // The current value is passed as the fallback for an absent key; a configured 0 or negative
    // number keeps 9.
    long modulus = ini.GetLongValue(kSection, "SNCheckModulus", v.snCheckModulus);
    if (modulus > 0)
        v.snCheckModulus = static_cast<int>(modulus);
    v.readPasswordPrimary = ReadPassword(ini, "ReadPasswordPrimary");
    v.readPasswordSecondary = ReadPassword(ini, "ReadPasswordSecondary");
    return v;
}

std::string FindDeploymentFile() {
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation,
                                  QStringLiteral("varolancard/deployment.ini"))
        .toStdString();
}

const DeploymentValues& Deployment() {
    // The override is checked on every call, ahead of the static, so it also takes effect after
    // the values have been loaded.
    if (gOverride)
        return *gOverride;
    // Static initialisation runs once and is thread-safe, so a later change to the file goes
    // unseen.
    static const DeploymentValues values = [] {
        std::string path = FindDeploymentFile();
        return path.empty() ? DefaultDeployment() : LoadDeploymentFile(path);
    }();
    return values;
}

void SetDeploymentForTest(const DeploymentValues& values) {
    gOverride = std::make_unique<DeploymentValues>(values);
}

}  // namespace varolan
