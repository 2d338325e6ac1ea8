#pragma once
// One update check on its own thread with its own HTTPS client: fetches the manifest, posts the
// status lines and queues exactly one TUpdateInfo. Stop() ends a check early (its transfer is
// aborted and nothing is queued); the destructor stops and joins, so no check outlives its
// owner or the queue it posts to.
#include <atomic>
#include <string>
#include <thread>

#include "runtime/MessageQueue.h"
#include "runtime/Version.h"
#include "update/UpdateManifest.h"

namespace varolan {

// What a check needs, handed in by its owner.
struct UpdateCheckSettings {
    std::string updateHost;  // "https://host[:port]", the deployment's update host
    std::string caFile;      // extra trusted CA certificates, may be empty
    std::string runningVersion = kProgramVersion;
    std::string platformElement = kUpdatePlatformElement;
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 30000;
};

class TCheckForUpdateThread {
  public:
    TCheckForUpdateThread(UpdateCheckSettings settings, bool silent);
    ~TCheckForUpdateThread();
    TCheckForUpdateThread(const TCheckForUpdateThread&) = delete;
    TCheckForUpdateThread& operator=(const TCheckForUpdateThread&) = delete;

    void Start();
    // Asks a running check to end; it posts nothing more once it has noticed.
    void Stop() { FStop = true; }
    void Join();
    bool Finished() const { return FFinished; }

    // The check itself, on the calling thread: posts the status lines and returns the result
    // (the thread queues it). Never throws.
    TUpdateInfo Execute();

    const bool silent;

  private:
    UpdateCheckSettings FSettings;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

}  // namespace varolan
