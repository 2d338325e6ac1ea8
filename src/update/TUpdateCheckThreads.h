#pragma once
// The running update checks: one thread per check, several at once (menu, timer, web page).
// Each start reaps the checks that have finished; the destructor stops and joins those still
// running, so none outlives its owner.
#include <memory>
#include <mutex>
#include <vector>

#include "update/TCheckForUpdateThread.h"

namespace varolan {

class TUpdateCheckThreads {
  public:
    TUpdateCheckThreads() = default;
    ~TUpdateCheckThreads();
    TUpdateCheckThreads(const TUpdateCheckThreads&) = delete;
    TUpdateCheckThreads& operator=(const TUpdateCheckThreads&) = delete;

    // Starts a check. Any thread (the local server's connection threads start silent checks).
    void Start(const TUpdateCheckSettings& settings, bool silent);
    // Stops every running check and waits for it to end.
    void StopAll();
    // Checks not yet reaped.
    size_t Count() const;

  private:
    void Reap();

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TCheckForUpdateThread>> FThreads;
};

}  // namespace varolan
