#pragma once
// The running update checks: one thread per check, several at once (menu, timer, web page).
// Each start reaps the checks that have finished; the destructor stops and joins those still
// running, so none outlives its owner.
#include <memory>
#include <mutex>
#include <vector>

#include "update/TCheckForUpdateThread.h"

namespace varolan {

class UpdateCheckThreads {
  public:
    UpdateCheckThreads() = default;
    ~UpdateCheckThreads();
    UpdateCheckThreads(const UpdateCheckThreads&) = delete;
    UpdateCheckThreads& operator=(const UpdateCheckThreads&) = delete;

    // Starts a check. Any thread (the local server's connection threads start silent checks).
    void Start(const UpdateCheckSettings& settings, bool silent);
    // Stops every running check and waits for it to end.
    void StopAll();
    // Checks started and not yet finished (a finished check waiting to be reaped is not
    // running: "is a check running" must not stay true after the last one has ended).
    size_t Running() const;
    // Checks started over this object's life.
    size_t Started() const;

  private:
    void Reap();

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TCheckForUpdateThread>> FThreads;
    size_t FStarted = 0;
};

}  // namespace varolan
