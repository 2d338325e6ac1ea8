#pragma once
// The update fixture with a running service simulator as the update host: the settings point
// the check and the download at it, trusting the test CA, and downloads go to a fresh folder.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/service/ServiceSim.h"
#include "support/TempDir.h"
#include "unit/update/UpdateFixture.h"

namespace varolan::test {

class UpdateSimFixture : public UpdateFixture {
  protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        sim::ServiceSimOptions options;
        options.certDir = VAROLAN_BINARY_DIR "/testca";
        sim = std::make_unique<sim::ServiceSim>(options);
        ASSERT_TRUE(sim->Start());
        settings.check.updateHost = sim->HttpsURL("localhost", "");
        settings.check.caFile = VAROLAN_BINARY_DIR "/testca/ca.pem";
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
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir home;
    std::unique_ptr<sim::ServiceSim> sim;
};

}  // namespace varolan::test
