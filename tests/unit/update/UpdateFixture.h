#pragma once
// A fresh message queue stamped by a manual clock, a scripted Ui and an update controller whose
// owner records what the controller asks of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/MessageQueue.h"
#include "runtime/RuntimeState.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "support/QueuedRecords.h"
#include "support/TempDir.h"
#include "update/UpdateController.h"

namespace varolan::test {

class UpdateFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallRuntimeState(&runtime);
        SetPostingClock(&clock);
    }
    void TearDown() override {
        controller.reset();  // joins running checks before the queue goes
        SetPostingClock(nullptr);
        InstallRuntimeState(nullptr);
    }

    // The controller's owner: answers from the fixture's fields and records into them.
    class RecordingOwner : public UpdateOwner {
      public:
        explicit RecordingOwner(UpdateFixture& fixture) : FFixture(fixture) {}
        TDateTime lastUpdateCheck() override { return FFixture.lastUpdateCheck; }
        void saveLastUpdateCheck(TDateTime t) override {
            FFixture.lastUpdateCheck = t;
            ++FFixture.saves;
        }
        bool startProgram(const std::string& program,
                          const std::vector<std::string>& args) override {
            FFixture.started.push_back(program);
            FFixture.startedArgs = args;
            return FFixture.startSucceeds;
        }
        void doExit() override { ++FFixture.exits; }

      private:
        UpdateFixture& FFixture;
    };

    // Builds the controller from settings and the recording owner.
    UpdateController& MakeController() {
        controller = std::make_unique<UpdateController>(ui, clock, settings, owner);
        return *controller;
    }

    RuntimeState runtime;
    ManualClock clock;
    FakeUi ui;
    UpdateControllerSettings settings;
    RecordingOwner owner{*this};
    std::unique_ptr<UpdateController> controller;
    TDateTime lastUpdateCheck = EncodeDateTime(2000, 1, 1);
    int saves = 0;
    int exits = 0;
    bool startSucceeds = true;
    std::vector<std::string> started;
    std::vector<std::string> startedArgs;
};

}  // namespace varolan::test
