#pragma once
// The cross-thread message queue: records posted from any thread, drained on the GUI thread by
// the controller's message handler.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/DateTime.h"

namespace varolan {

class Clock;

struct TStatusInfo {
    std::string status;
    bool display = false;
    bool log = false;
    TDateTime date = 0;
};

struct TErrorInfo {
    std::string error;
    bool popupError = false;
    bool raiseServerError = false;
    bool display = false;
    bool log = false;
    TDateTime date = 0;
    bool allowIgnore = false;  // always false, never consulted
};

struct TShortStatusInfo {
    std::string shortStatus;
    TDateTime date = 0;
};

struct TAutoRenewInfo {
    std::string autorenewStatus;
    TDateTime date = 0;
};

struct TAutoRenewTimerInfo {
    bool enabled = false;
    int interval = 0;  // milliseconds
};

struct TPCSCTimerInfo {
    bool enabled = false;
    // When set: the timer, if it is on, ticks after this many milliseconds instead (it goes
    // back to its own pace at that tick); enabled is not looked at.
    int soonMs = 0;
};

struct TUpdateInfo {
    bool updateAvailabe = false;
    bool silent = false;
    std::string url;
    std::string filename;
    long long fileSize = 0;
    TDateTime lastUpdateCheck = 0;
    std::string newVersion;
    bool mandatory = false;
    std::string error;
    std::string sha256;  // optional digest of the download, lower-case hex
};

// A queued record. std::monostate stands for a record this build does not handle: the drain
// drops it.
using QueueRecord = std::variant<std::monostate, TStatusInfo, TErrorInfo, TShortStatusInfo,
                                 TAutoRenewInfo, TAutoRenewTimerInfo, TPCSCTimerInfo, TUpdateInfo>;

// A list guarded by its own lock, held only while one record is appended or removed.
class MessageQueue {
  public:
    void Append(QueueRecord record);
    // The oldest record, or none when the queue is empty.
    std::optional<QueueRecord> TakeFirst();
    size_t Count() const;
    // Drops every queued record unprocessed (shut-down).
    void Clear();
    // notify runs after an append that found the queue empty, on the posting thread and outside
    // the queue's lock: the drainer's wake-up, so that nothing polls an empty queue. Replacing or
    // clearing it waits for a notification in progress. notify must not post.
    void SetOnFirstRecord(std::function<void()> notify);

  private:
    mutable std::mutex FLock;
    std::deque<QueueRecord> FItems;
    std::mutex FNotifyLock;
    std::function<void()> FNotify;
};

// The clock that stamps posted records; null means the system clock. Set once at start-up.
void SetPostingClock(Clock* clock);
TDateTime PostingNow();

// Where a posted error goes. The default (status bar and log) is what most failures want;
// a call site names only what differs: PostErrorLog(text, {.popup = true}).
struct ErrorRoute {
    bool popup = false;          // a message box on the GUI thread
    bool raiseOnServer = false;  // reported to the server while a card session is open
    bool display = true;         // the status bar
    bool log = true;             // the status log
};

// Posting operations, callable from any thread; they append to the process's message queue.
void PostStatusLog(const std::string& sStatus, bool bDisplay, bool bLog);
void PostErrorLog(const std::string& sError, ErrorRoute route = {});
// Posts the error and gives false: the failure path of an operation that reports its message.
bool FailWith(const std::string& sError, ErrorRoute route = {});
void PostShortStatusText(const std::string& sText);
void PostAutoRenewText(const std::string& sText);
void PostRecord(QueueRecord record);

}  // namespace varolan
