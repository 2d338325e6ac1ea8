#pragma once
// The update manifest: an XML document whose root (any name) holds one element per platform;
// each child of the platform element is an offer with "target", "version" and "file" children.
// Pure parsing, no I/O: the check thread fetches and posts, the fuzz target feeds it bytes.
#include <stdexcept>
#include <string>

namespace varolan {

// The platform element this build reads. The offers under "MSWindows" carry Windows
// installers; Linux agents read their own element, whose offers are Debian packages.
inline constexpr const char kUpdatePlatformElement[] = "Linux";
// The manifest's path on the deployment's update host.
inline constexpr const char kUpdateManifestPath[] = "/updates/davezeziza.xml";

struct UpdateOffer {
    std::string url;
    std::string filename;
    long long fileSize = 0;
    std::string newVersion;
    bool mandatory = false;
    std::string sha256;  // optional "sha256" attribute of "file", lower-cased; empty when absent
};

enum class ManifestOutcome {
    NoPlatform,  // no platform element: "No updates for this platform."
    Latest,      // nothing applicable and newer: "You have the latest version."
    Found,       // an offer: "There is a new version avaialble."
};

struct ManifestResult {
    ManifestOutcome outcome = ManifestOutcome::Latest;
    UpdateOffer offer;  // only for Found
};

// A manifest that is not well-formed XML, or an offer that lacks one of its attributes or
// holds a size that is not an integer. The message follows "Update check failed. ".
class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Picks the first offer (document order) under the first platformElement child of the root
// that applies to runningVersion (its target is not higher), offers a higher version, and names
// a file (url and filename not empty, size above 0). Throws ManifestError.
ManifestResult ParseUpdateManifest(const std::string& reply, const std::string& runningVersion,
                                   const std::string& platformElement = kUpdatePlatformElement);

}  // namespace varolan
