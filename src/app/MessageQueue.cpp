/*
 * Records posted from any thread are stamped with the posting clock's time and appended to the
 * application's queue under its lock, and they are taken back oldest first. The lock is held only
 * while the deque itself changes, so the records dropped by Clear are destroyed after the lock is
 * released.
 */
#include "app/MessageQueue.h"

#include <atomic>

#include "app/AppState.h"
#include "app/Clock.h"

namespace varolan {

namespace {
// Atomic because posting threads read it while start-up may still be setting it.
std::atomic<Clock*> gPostingClock{nullptr};
}

void TMessageQueue::Append(std::unique_ptr<TQueueRecord> record) {
    std::lock_guard<std::mutex> lock(FLock);
    FItems.push_back(std::move(record));
}

std::unique_ptr<TQueueRecord> TMessageQueue::TakeFirst() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FItems.empty())
        return nullptr;
    // Taken from the front and appended at the back, so records come out in the order they were
    // posted.
    std::unique_ptr<TQueueRecord> first = std::move(FItems.front());
    FItems.pop_front();
    return first;
}

size_t TMessageQueue::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.size();
}

void TMessageQueue::Clear() {
    std::deque<std::unique_ptr<TQueueRecord>> dropped;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The swap leaves the queue empty under the lock; the old records die with the local deque
        // at the end of the function, outside the lock.
        dropped.swap(FItems);
    }
}

void SetPostingClock(Clock* clock) {
    gPostingClock.store(clock);
}

TDateTime PostingNow() {
    Clock* clock = gPostingClock.load();
    // With no clock set, records are stamped with the system time.
    return clock ? clock->Now() : SystemNow();
}

void PostRecord(std::unique_ptr<TQueueRecord> record) {
    App().messageQueue.Append(std::move(record));
}

void PostStatusLog(const std::string& sStatus, bool bDisplay, bool bLog) {
    auto r = std::make_unique<TStatusInfo>();
    r->status = sStatus;
    r->display = bDisplay;
    r->log = bLog;
    r->date = PostingNow();
    PostRecord(std::move(r));
}

void PostErrorLog(const std::string& sError, bool bPopup, bool bRaiseOnServer, bool bDisplay,
                  bool bLog) {
    auto r = std::make_unique<TErrorInfo>();
    r->error = sError;
    r->popupError = bPopup;
    r->raiseServerError = bRaiseOnServer;
    r->display = bDisplay;
    r->log = bLog;
    r->date = PostingNow();
    PostRecord(std::move(r));
}

void PostShortStatusText(const std::string& sText) {
    auto r = std::make_unique<TShortStatusInfo>();
    r->shortStatus = sText;
    r->date = PostingNow();
    PostRecord(std::move(r));
}

void PostAutoRenewText(const std::string& sText) {
    auto r = std::make_unique<TAutoRenewInfo>();
    r->autorenewStatus = sText;
    r->date = PostingNow();
    PostRecord(std::move(r));
}

}  // namespace varolan
