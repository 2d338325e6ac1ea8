/*
 * A thread-safe FIFO of variant records. Any thread appends and the drainer takes records from the
 * front. A separate callback lock lets a wake-up fire outside the item lock. The posting helpers
 * stamp each record with PostingNow() and append it to the process's queue.
 */
#include "runtime/MessageQueue.h"

#include <atomic>

#include "runtime/Clock.h"
#include "runtime/RuntimeState.h"

namespace varolan {

namespace {
std::atomic<Clock*> gPostingClock{nullptr};
}

void MessageQueue::Append(QueueRecord record) {
    // Sampled under FLock, so only the append that moves the queue from empty to non-empty
    // notifies. Three appends before a drain give one call.
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(FLock);
        wasEmpty = FItems.empty();
        FItems.push_back(std::move(record));
    }
    // FNotifyLock is held across the call, which makes SetOnFirstRecord wait for a running
    // notification.
    if (wasEmpty) {
        std::lock_guard<std::mutex> lock(FNotifyLock);
        if (FNotify)
            FNotify();
    }
}

void MessageQueue::SetOnFirstRecord(std::function<void()> notify) {
    std::lock_guard<std::mutex> lock(FNotifyLock);
    FNotify = std::move(notify);
}

std::optional<QueueRecord> MessageQueue::TakeFirst() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FItems.empty())
        return std::nullopt;
    QueueRecord first = std::move(FItems.front());
    FItems.pop_front();
    return first;
}

size_t MessageQueue::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.size();
}

void MessageQueue::Clear() {
    // Records are moved out under the lock and destroyed when dropped goes out of scope, after
    // FLock is released.
    std::deque<QueueRecord> dropped;
    {
        std::lock_guard<std::mutex> lock(FLock);
        dropped.swap(FItems);
    }
}

void SetPostingClock(Clock* clock) {
    gPostingClock.store(clock);
}

TDateTime PostingNow() {
    Clock* clock = gPostingClock.load();
    // With no clock set, records are stamped with SystemNow().
    return clock ? clock->Now() : SystemNow();
}

void PostRecord(QueueRecord record) {
    Runtime().messageQueue.Append(std::move(record));
}

void PostStatusLog(const std::string& sStatus, bool bDisplay, bool bLog) {
    PostRecord(TStatusInfo{sStatus, bDisplay, bLog, PostingNow()});
}

void PostErrorLog(const std::string& sError, ErrorRoute route) {
    // Copies each ErrorRoute flag into its record field; allowIgnore keeps its default.
    TErrorInfo r;
    r.error = sError;
    r.popupError = route.popup;
    r.raiseServerError = route.raiseOnServer;
    r.display = route.display;
    r.log = route.log;
    r.date = PostingNow();
    PostRecord(std::move(r));
}

bool FailWith(const std::string& sError, ErrorRoute route) {
    PostErrorLog(sError, route);
    return false;
}

void PostShortStatusText(const std::string& sText) {
    PostRecord(TShortStatusInfo{sText, PostingNow()});
}

void PostAutoRenewText(const std::string& sText) {
    PostRecord(TAutoRenewInfo{sText, PostingNow()});
}

}  // namespace varolan
