#pragma once
// The update fixture with a running service simulator as the update host: the settings point
// the check and the download at it, trusting the test CA, and downloads go to a fresh folder.
#include <sys/stat.h>

#include <filesystem>

#include "sim/service/ServiceSim.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"
#include "unit/update/UpdateFixture.h"

namespace varolan::test {

class UpdateSimFixture : public UpdateFixture {
  protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        sim = StartTestService();
        ASSERT_TRUE(sim) << "the service simulator did not start";
        settings.check.updateHost = sim->HttpsURL("localhost", "");
        settings.check.caFile = kTestCaFile;
        settings.download.caFile = settings.check.caFile;
        settings.download.folder = home.file("cache/varolancard/updates");
        settings.updater = {"/opt/varolan/varolancard-updater", "/opt/varolan/varolancard-utility",
                            4242};
    }
    void TearDown() override {
        controller.reset();
        if (sim)
            sim->Stop();
        UpdateFixture::TearDown();
    }

    std::string FileURL(const std::string& name) const {
        return sim->HttpsURL("localhost", "") + "/updates/files/" + name;
    }
    // Files left in the download folder.
    std::vector<std::string> Saved() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(settings.download.folder, ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir home;
    std::unique_ptr<sim::ServiceSim> sim;
};

}  // namespace varolan::test
