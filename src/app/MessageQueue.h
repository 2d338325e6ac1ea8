#pragma once
// The cross-thread message queue: records posted from any thread, drained on the GUI thread by
// tmrMessageHandler (MainController::tmrMessageHandlerTimer).
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/DateTime.h"

namespace varolan {

class Clock;

struct TQueueRecord {
    virtual ~TQueueRecord() = default;
};

struct TStatusInfo : TQueueRecord {
    std::string status;
    bool display = false;
    bool log = false;
    TDateTime date = 0;
};

struct TErrorInfo : TQueueRecord {
    std::string error;
    bool popupError = false;
    bool raiseServerError = false;
    bool display = false;
    bool log = false;
    TDateTime date = 0;
    bool allowIgnore = false;  // always false, never consulted
};

struct TShortStatusInfo : TQueueRecord {
    std::string shortStatus;
    TDateTime date = 0;
};

struct TAutoRenewInfo : TQueueRecord {
    std::string autorenewStatus;
    TDateTime date = 0;
};

struct TAutoRenewTimerInfo : TQueueRecord {
    bool enabled = false;
    int interval = 0;  // milliseconds
};

struct TPCSCTimerInfo : TQueueRecord {
    bool enabled = false;
};

struct TUpdateInfo : TQueueRecord {
    bool updateAvailabe = false;
    bool silent = false;
    std::string url;
    std::string filename;
    long long fileSize = 0;
    TDateTime lastUpdateCheck = 0;
    std::string newVersion;
    bool mandatory = false;
    std::string error;
};

// A list guarded by its own lock, held only while one record is appended or removed.
class TMessageQueue {
  public:
    void Append(std::unique_ptr<TQueueRecord> record);
    // The oldest record, or null when the queue is empty.
    std::unique_ptr<TQueueRecord> TakeFirst();
    size_t Count() const;
    // Drops every queued record unprocessed (shut-down).
    void Clear();

  private:
    mutable std::mutex FLock;
    std::deque<std::unique_ptr<TQueueRecord>> FItems;
};

// The clock that stamps posted records; null means the system clock. Set once at start-up.
void SetPostingClock(Clock* clock);
TDateTime PostingNow();

// Posting operations, callable from any thread; they append to App().messageQueue.
void PostStatusLog(const std::string& sStatus, bool bDisplay, bool bLog);
void PostErrorLog(const std::string& sError, bool bPopup, bool bRaiseOnServer, bool bDisplay,
                  bool bLog);
void PostShortStatusText(const std::string& sText);
void PostAutoRenewText(const std::string& sText);
void PostRecord(std::unique_ptr<TQueueRecord> record);

}  // namespace varolan
