/*
 * Every connector callback becomes a short string appended to one mutex-guarded list, and each
 * append wakes any thread blocked in WaitFor. Tests call Attach once, let the connector's watcher
 * thread raise events, then block in WaitFor or read All and Count. ErrorEvent builds the same
 * text that the OnError handler records, so an expected error can be compared with what was
 * recorded.
 */
#pragma once
// Records a connector's events as text, from whatever thread raises them, and lets a test wait
// until the watcher thread has produced what it expects.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/TPCSCConnector.h"

namespace varolan::test {

class ConnectorEvents {
  public:
    // Assigns all eight events; onInserted runs first for OnCardInserted (e.g. Connect).
    void Attach(TPCSCConnector& connector,
                std::function<void(TPCSCConnector&)> onInserted = nullptr) {
        // The insert hook runs before "inserted" is recorded, so a test that has waited for
        // "inserted" knows the hook, such as its Connect, has already returned.
        connector.OnCardInserted = [this, onInserted](TPCSCConnector& s) {
            if (onInserted)
                onInserted(s);
            Add("inserted");
        };
        connector.OnCardActive = [this](TPCSCConnector&) { Add("active"); };
        connector.OnCardRemoved = [this](TPCSCConnector&) { Add("removed"); };
        connector.OnCardInvalid = [this](TPCSCConnector&) { Add("invalid"); };
        connector.OnReaderWaiting = [this](TPCSCConnector&) { Add("waiting"); };
        connector.OnReaderRemoved = [this](TPCSCConnector&) { Add("readerRemoved"); };
        connector.OnReaderListChange = [this](TPCSCConnector&) { Add("listChange"); };
        connector.OnError = [this](TPCSCConnector&, TErrSource source, LONG code) {
            char text[64];
            // The code is cast through uint32_t so that it always prints as eight hex digits. A
            // LONG whose low 32 bits are 0x80100001 gives "80100001" even where LONG is 64 bits
            // wide and sign-extended.
            std::snprintf(text, sizeof(text), "error:%d:%08lX", static_cast<int>(source),
                          static_cast<unsigned long>(static_cast<uint32_t>(code)));
            Add(text);
        };
    }

    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(FLock);
        FEvents.push_back(event);
        // Waking every waiter lets each one recount against its own event and n.
        FChanged.notify_all();
    }
    std::vector<std::string> All() const {
        std::lock_guard<std::mutex> lock(FLock);
        // The list is returned as a copy, so the caller can walk it after the lock is released.
        return FEvents;
    }
    int Count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(FLock);
        int n = 0;
        for (const auto& e : FEvents)
            if (e == event)
                ++n;
        return n;
    }
    // Waits until event has been raised at least n times in all.
    bool WaitFor(const std::string& event, int n = 1, int timeoutMs = 5000) const {
        std::unique_lock<std::mutex> lock(FLock);
        // The predicate counts over the whole list, so events raised before the call also count.
        // Without Clear, WaitFor("inserted", 2) needs a second insertion in total, not two more.
        // It returns false when the time-out passes first.
        return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int count = 0;
            for (const auto& e : FEvents)
                if (e == event)
                    ++count;
            return count >= n;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(FLock);
        FEvents.clear();
    }

  private:
    // Both are mutable so that the const readers can still lock and wait.
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FEvents;
};

// This must format exactly as the OnError handler does, or the equality checks against recorded
// events never match.
inline std::string ErrorEvent(TErrSource source, LONG code) {
    char text[64];
    std::snprintf(text, sizeof(text), "error:%d:%08lX", static_cast<int>(source),
                  static_cast<unsigned long>(static_cast<uint32_t>(code)));
    return text;
}

}  // namespace varolan::test
