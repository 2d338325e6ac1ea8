#pragma once
// Gives a test its own process-wide state and deployment values, and stamps posted records
// with the test's clock; everything is put back when the scope ends.
#include <memory>

#include "app/AppState.h"
#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"

namespace varolan::test {

class AppStateScope {
  public:
    explicit AppStateScope(Clock* clock = nullptr,
                           const DeploymentValues& deployment = DefaultDeployment()) {
        SetDeploymentForTest(deployment);
        FState = std::make_unique<AppState>();
        InstallAppState(FState.get());
        SetPostingClock(clock);
    }
    ~AppStateScope() {
        SetPostingClock(nullptr);
        InstallAppState(nullptr);
    }
    AppState& state() { return *FState; }

  private:
    std::unique_ptr<AppState> FState;
};

}  // namespace varolan::test
