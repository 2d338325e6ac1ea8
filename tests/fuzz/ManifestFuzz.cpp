// libFuzzer target for the update manifest parser: any bytes either parse to an outcome or
// fail with ManifestError; nothing else may escape, crash or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "update/UpdateManifest.h"
#include "update/UpdateVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* platform : {varolan::kUpdatePlatformElement, "MSWindows"}) {
        try {
            varolan::ManifestResult result = varolan::ParseUpdateManifest(text, "4.0.20", platform);
            if (result.outcome == varolan::ManifestOutcome::Found) {
                // What the parser promises about an offer it returns.
                if (result.offer.url.empty() || result.offer.filename.empty() ||
                    result.offer.fileSize <= 0 ||
                    varolan::CompareVersions(result.offer.newVersion, "4.0.20") <= 0) {
                    __builtin_trap();
                }
            }
        } catch (const varolan::ManifestError&) {
        }
    }
    varolan::ParseVersion(text);
    return 0;
}
