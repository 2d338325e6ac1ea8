/*
 * Gets root's own view of the current update offer. The environment is pinned to the system
 * configuration folder, and the system deployment file supplies the update host and CA file. The
 * manifest fetched from that host is then parsed for the installed version. Every failure, whether
 * thrown or returned, ends as false with a reason.
 */
#include "update/updater/SystemOffer.h"

#include <stdlib.h>

#include "runtime/Deployment.h"
#include "server/HttpClient.h"

namespace varolan::updater {

// Both variables are overwritten even when already set, so values passed in by the invoking user
// have no effect on later lookups.
void UseSystemConfigurationOnly() {
    ::setenv("XDG_CONFIG_HOME", "/etc/xdg", 1);
    ::setenv("XDG_CONFIG_DIRS", "/etc/xdg", 1);
}

bool FetchSystemOffer(const std::string& installedVersion, UpdateOffer& offer, std::string& error) {
    const DeploymentValues deployment = LoadDeploymentFile(kSystemDeploymentFile);
    if (deployment.updateHost.rfind("https://", 0) != 0) {
        error = "the update host is not an https:// address";
        return false;
    }
    try {
        HttpClient client;
        client.SetCAFile(deployment.caFile);
        client.SetVerifyDepth(3);  // as the agent's check: the host may sit one CA deeper
        client.SetPostsCertificateErrors(false);
        HttpRequest request;
        request.url = deployment.updateHost + kUpdateManifestPath;
        request.totalTimeoutMs = 60000;
        HttpResult reply = client.Perform(request);
        if (!reply.ok) {
            error = "the update host did not answer: " + reply.errorMessage;
            return false;
        }
        ManifestResult result = ParseUpdateManifest(reply.body, installedVersion);
        if (result.outcome != ManifestOutcome::Found) {
            error = "the update host offers no update";
            return false;
        }
        offer = result.offer;
        return true;
    } catch (const std::exception& e) {
        error = std::string("the update host's offer is not usable: ") + e.what();
        return false;
    }
}

}  // namespace varolan::updater
