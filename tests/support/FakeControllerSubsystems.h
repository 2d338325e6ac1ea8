/*
 * Adapts a plain struct of optional callbacks to the ControllerSubsystems interface, so the
 * controller under test calls through virtual overrides into whatever lambdas the test filled in;
 * the two calls that return a value fall back to false and 0 when their function is unset.
 */
#pragma once
// The controller's subsystems as a test sees them: each call runs the function the test set in
// calls (an unset one does nothing), so a test records or drives only what it is about.
#include <functional>
#include <string>

#include "app/MainController.h"

namespace varolan::test {

// One member per override below, with the same parameters; a default-constructed SubsystemCalls
// leaves every one of them empty.
struct SubsystemCalls {
    std::function<void()> configureWebClient;
    std::function<bool(const std::string& exePath)> launchAtLoginEnabled;
    std::function<int(int firstPort)> startLocalServer;
    std::function<void()> createReaderConnector;
    std::function<void()> freeReaderConnector;
    std::function<void()> closeReaderConnector;
    std::function<void()> pcscDelayTimer;
    std::function<void()> updateCheckTimer;
    std::function<void()> autoRenewalTimer;
    std::function<void(const std::string& sError)> raiseOnServer;
    std::function<void(const TUpdateInfo& info)> processUpdate;
    std::function<void()> dropInsertedCard;
    std::function<void()> resumed;
    std::function<void()> beginShutDown;
    std::function<void()> stopLocalServer;
    std::function<void()> stopTransactionThread;
    std::function<void()> stopUpdateChecks;
};

class FakeControllerSubsystems : public ControllerSubsystems {
  public:
    explicit FakeControllerSubsystems(SubsystemCalls calls = {}) : calls(std::move(calls)) {}

    // Public, so a test may set or replace a function after the controller has been given this
    // object; the next call uses whatever is stored then.
    SubsystemCalls calls;

    void configureWebClient() override { Run(calls.configureWebClient); }
    bool launchAtLoginEnabled(const std::string& exePath) override {
        // An unset function yields false, so launch at login reads as disabled unless the test
        // supplies an answer.
        return calls.launchAtLoginEnabled && calls.launchAtLoginEnabled(exePath);
    }
    int startLocalServer(int firstPort) override {
        // An unset function yields 0 whatever firstPort is.
        return calls.startLocalServer ? calls.startLocalServer(firstPort) : 0;
    }
    void createReaderConnector() override { Run(calls.createReaderConnector); }
    void freeReaderConnector() override { Run(calls.freeReaderConnector); }
    void closeReaderConnector() override { Run(calls.closeReaderConnector); }
    void pcscDelayTimer() override { Run(calls.pcscDelayTimer); }
    void updateCheckTimer() override { Run(calls.updateCheckTimer); }
    void autoRenewalTimer() override { Run(calls.autoRenewalTimer); }
    void raiseOnServer(const std::string& sError) override {
        if (calls.raiseOnServer)
            calls.raiseOnServer(sError);
    }
    void processUpdate(const TUpdateInfo& info) override {
        if (calls.processUpdate)
            calls.processUpdate(info);
    }
    void dropInsertedCard() override { Run(calls.dropInsertedCard); }
    void resumed() override { Run(calls.resumed); }
    void beginShutDown() override { Run(calls.beginShutDown); }
    void stopLocalServer() override { Run(calls.stopLocalServer); }
    void stopTransactionThread() override { Run(calls.stopTransactionThread); }
    void stopUpdateChecks() override { Run(calls.stopUpdateChecks); }

  private:
    // Shared by the parameterless void overrides; the two overrides that pass an argument test
    // their function inline instead.
    static void Run(const std::function<void()>& f) {
        if (f)
            f();
    }
};

}  // namespace varolan::test
