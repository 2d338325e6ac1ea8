#pragma once
// Readers plugged and unplugged, seen at once: while the reader search has no reader to watch,
// a thread of its own waits on the service's plug-and-play reader and tells the search when
// the list of readers has changed. The search's own timer stays the fallback (a service
// without the plug-and-play reader, or one that cannot be reached).
//
// pcsc-lite 1.9.9 wakes such a wait only when the number of readers differs from the number at
// the start of that wait, so a reader plugged between two waits would go unseen: the list is
// read before every wait and after every wake-up, and compared with the list the search saw.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/PcscApi.h"

namespace varolan {

// The name of the service's plug-and-play notification reader.
inline constexpr const char kPnpNotificationReader[] = "\\\\?PnP?\\Notification";

class ReaderListWatch {
  public:
    // Runs on the watch's thread: the list differs from the one last known (each difference
    // once), or the service has gone away.
    using Notify = std::function<void()>;

    explicit ReaderListWatch(PcscApi& api);
    // Stops and joins the thread.
    ~ReaderListWatch();
    ReaderListWatch(const ReaderListWatch&) = delete;
    ReaderListWatch& operator=(const ReaderListWatch&) = delete;

    // Starts watching, with known as the list the search saw; a watch already running goes on
    // with it. Returns false when the service has no plug-and-play reader (known from an
    // earlier watch) or no thread could be started: the caller's timer alone looks then.
    bool Start(std::vector<std::string> known, Notify onChange);
    // Ends the wait in progress and joins the thread. Any thread but the watch's own.
    void Stop();
    bool Running() const;
    // The service answered that it has no plug-and-play reader.
    bool Unsupported() const { return FUnsupported.load(); }

  private:
    void Run(std::vector<std::string> known, Notify onChange);
    bool StopRequested();
    // The reader names, or false when the service has gone.
    bool List(SCARDCONTEXT context, std::vector<std::string>& names);
    // A short pause after a wake-up that changed nothing (so a service that wakes every wait
    // at once cannot make this thread spin); false when a stop came.
    bool Pause(int ms);

    PcscApi& FApi;
    std::atomic<bool> FUnsupported{false};
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FThread;
    bool FStop = false;
    bool FDone = true;
    SCARDCONTEXT FContext = 0;  // the running thread's context, for a cancel
};

}  // namespace varolan
