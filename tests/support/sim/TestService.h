#pragma once
// The service simulator as the tests run it in their own process: over HTTPS with the test CA's
// certificate (made by the varolan_testca target), and the deployment values that trust that CA.
// Header-only: the programs that include it link the simulator (varolan_servicesim).
#include <memory>
#include <string>

#include "runtime/Deployment.h"
#include "sim/service/ServiceSim.h"

namespace varolan::test {

// The test CA's folder (certificates and keys) and its CA certificate.
inline const std::string kTestCaFolder = VAROLAN_BINARY_DIR "/testca";
inline const std::string kTestCaFile = kTestCaFolder + "/ca.pem";

// The compiled-in deployment values with the test CA as the extra trusted CA.
inline DeploymentValues TestCaDeployment() {
    DeploymentValues deployment = DefaultDeployment();
    deployment.caFile = kTestCaFile;
    return deployment;
}

// A started simulator presenting the test CA's certificates (the other options as given); null
// when it cannot start.
inline std::unique_ptr<sim::ServiceSim> StartTestService(sim::ServiceSimOptions options = {}) {
    options.certDir = kTestCaFolder;
    auto service = std::make_unique<sim::ServiceSim>(options);
    if (!service->Start())
        return nullptr;
    return service;
}

}  // namespace varolan::test
