#pragma once
// A controller wired to the manual clock, the scripted Ui and fake platform services, with a
// fresh process-wide state and settings under a temporary Documents folder.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>

#include "app/AppState.h"
#include "app/MainController.h"
#include "support/AppStateScope.h"
#include "support/FakeControllerSubsystems.h"
#include "support/FakePlatform.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace varolan::test {

class ControllerTest : public ::testing::Test {
  protected:
    ControllerTest() : scope(&clock) {
        std::setlocale(LC_TIME, "C");
        platform.documents = home.file("Documents");
        platform.appData = home.file(".local/share");
    }
    // The controller, made on first use with these subsystem calls.
    MainController& controller(SubsystemCalls calls = {}) {
        if (!FController) {
            subsystems.calls = std::move(calls);
            FController = std::make_unique<MainController>(ui, clock, platform, subsystems);
        }
        return *FController;
    }
    // Lets the queue timer drain whatever is queued.
    void drain() { clock.Advance(50); }
    std::vector<std::string> log() const { return App().statusLog.Lines(); }
    std::string settingsFile() const { return home.file("Documents/Tamberlo/Tamberlo.ini"); }

    ManualClock clock;
    AppStateScope scope;
    TempDir home;
    FakeUi ui;
    FakePlatform platform;
    FakeControllerSubsystems subsystems;

  private:
    std::unique_ptr<MainController> FController;
};

}  // namespace varolan::test
