#pragma once
// What the update host serves: the manifest and the installers, as tests set them.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace varolan::sim {

struct Installer {
    std::string bytes;
    bool chunked = false;  // sent with chunked transfer encoding (no Content-Length)
};

class UpdateFiles {
  public:
    // The manifest body; without one "/updates/davezeziza.xml" answers 404.
    void SetManifest(const std::string& body);
    // Served at "/updates/files/<name>".
    void SetInstaller(const std::string& name, const Installer& installer);

    std::optional<std::string> Manifest() const;
    std::optional<Installer> FindInstaller(const std::string& name) const;

  private:
    mutable std::mutex FLock;
    std::optional<std::string> FManifest;
    std::map<std::string, Installer> FInstallers;
};

}  // namespace varolan::sim
