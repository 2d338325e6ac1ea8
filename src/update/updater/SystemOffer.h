#pragma once
// The update offer as root sees it: read by the privileged step itself from the update host of
// the system-wide deployment file, never from anything the user's programs can write or say.
#include <string>

#include "update/UpdateManifest.h"

namespace varolan::updater {

// The deployment file every user of the machine shares; the one in the user's configuration
// folder (which the agent reads first) is the user's to change and is never read here.
inline constexpr const char kSystemDeploymentFile[] = "/etc/xdg/varolancard/deployment.ini";

// Pins this process's configuration lookup to the system-wide folder, so that no library it
// uses loads the deployment file of the user who asked for the install.
void UseSystemConfigurationOnly();

// Fetches the manifest over verified HTTPS (the system trust store plus the system
// deployment's CA file) from the system deployment's update host and picks the offer for
// installedVersion. False with the reason in error when there is no such offer.
bool FetchSystemOffer(const std::string& installedVersion, UpdateOffer& offer, std::string& error);

}  // namespace varolan::updater
