#pragma once
// A fresh message queue stamped by a manual clock, a scripted Ui and an update controller whose
// hooks record what it asks of its owner.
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

    // Builds the controller from settings and the recording hooks.
    UpdateController& MakeController() {
        UpdateControllerHooks hooks;
        hooks.lastUpdateCheck = [this] { return lastUpdateCheck; };
        hooks.saveLastUpdateCheck = [this](TDateTime t) {
            lastUpdateCheck = t;
            ++saves;
        };
        hooks.startProgram = [this](const std::string& program,
                                    const std::vector<std::string>& args) {
            started.push_back(program);
            startedArgs = args;
            return startSucceeds;
        };
        hooks.doExit = [this] { ++exits; };
        controller = std::make_unique<UpdateController>(ui, clock, settings, hooks);
        return *controller;
    }

    RuntimeState runtime;
    ManualClock clock;
    FakeUi ui;
    UpdateControllerSettings settings;
    std::unique_ptr<UpdateController> controller;
    TDateTime lastUpdateCheck = EncodeDateTime(2000, 1, 1);
    int saves = 0;
    int exits = 0;
    bool startSucceeds = true;
    std::vector<std::string> started;
    std::vector<std::string> startedArgs;
};

}  // namespace varolan::test
