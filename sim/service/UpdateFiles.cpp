/*
 * Keeps the manifest and the named installers under one mutex, so tests can set them while handler
 * threads read; setting a name again replaces its installer, and the getters return copies, with
 * nullopt for anything unset.
 */
#include "sim/service/UpdateFiles.h"

namespace varolan::sim {

void UpdateFiles::SetManifest(const std::string& body) {
    std::lock_guard lock(FLock);
    FManifest = body;
}

void UpdateFiles::SetInstaller(const std::string& name, const Installer& installer) {
    std::lock_guard lock(FLock);
    FInstallers[name] = installer;
}

std::optional<std::string> UpdateFiles::Manifest() const {
    std::lock_guard lock(FLock);
    return FManifest;
}

std::optional<Installer> UpdateFiles::FindInstaller(const std::string& name) const {
    std::lock_guard lock(FLock);
    auto it = FInstallers.find(name);
    if (it == FInstallers.end())
        return std::nullopt;
    return it->second;
}

}  // namespace varolan::sim
