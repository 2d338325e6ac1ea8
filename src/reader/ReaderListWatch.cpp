#include "reader/ReaderListWatch.h"

#include <chrono>
#include <cstring>

#include "reader/PcscHandles.h"
#include "reader/PcscResult.h"

namespace varolan {

namespace {

constexpr int kQuietPauseMs = 100;

}  // namespace

ReaderListWatch::ReaderListWatch(PcscApi& api) : FApi(api) {}

ReaderListWatch::~ReaderListWatch() {
    Stop();
}

bool ReaderListWatch::Running() const {
    std::lock_guard<std::mutex> lock(FLock);
    return !FDone;
}

bool ReaderListWatch::Start(std::vector<std::string> known, Notify onChange) {
    if (FUnsupported.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FDone)
            return true;
    }
    // A thread that ended on its own is joined before another starts.
    if (FThread.joinable())
        FThread.join();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = false;
        FDone = false;
        FContext = 0;
    }
    try {
        FThread = std::thread(&ReaderListWatch::Run, this, std::move(known), std::move(onChange));
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
        return false;
    }
    return true;
}

void ReaderListWatch::Stop() {
    if (!FThread.joinable())
        return;
    std::unique_lock<std::mutex> lock(FLock);
    FStop = true;
    FChanged.notify_all();
    // A cancel reaches only a wait in progress: it is repeated until the thread has ended.
    while (!FDone) {
        const SCARDCONTEXT context = FContext;
        lock.unlock();
        if (context)
            FApi.Cancel(context);
        lock.lock();
        FChanged.wait_for(lock, std::chrono::milliseconds(20), [this] { return FDone; });
    }
    lock.unlock();
    FThread.join();
}

bool ReaderListWatch::StopRequested() {
    std::lock_guard<std::mutex> lock(FLock);
    return FStop;
}

bool ReaderListWatch::Pause(int ms) {
    std::unique_lock<std::mutex> lock(FLock);
    return !FChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStop; });
}

bool ReaderListWatch::List(SCARDCONTEXT context, std::vector<std::string>& names) {
    DWORD size = 0;
    LONG rv = FApi.ListReaders(context, nullptr, size);
    if (rv == SCARD_E_NO_READERS_AVAILABLE) {
        names.clear();
        return true;
    }
    if (rv != SCARD_S_SUCCESS)
        return !IsServiceGone(rv);  // a passing failure: the list stays as it was
    std::string buffer(size, '\0');
    rv = FApi.ListReaders(context, buffer.data(), size);
    if (rv == SCARD_E_NO_READERS_AVAILABLE) {
        names.clear();
        return true;
    }
    if (rv != SCARD_S_SUCCESS)
        return !IsServiceGone(rv);
    buffer.resize(std::min<size_t>(size, buffer.size()));
    names = SplitReaderNames(buffer);
    return true;
}

void ReaderListWatch::Run(std::vector<std::string> known, Notify onChange) {
    PcscContext context(FApi);
    // A service out of reach already is the search's to find: only one that goes away under
    // the watch is told of (else the two would take turns at full speed).
    if (context.Establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS) {
        std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
        FChanged.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FContext = context.get();
    }
    bool serviceGone = false;
    SCARD_READERSTATE state;
    std::memset(&state, 0, sizeof state);
    state.szReader = kPnpNotificationReader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    std::vector<std::string> names = known;
    bool wokeBefore = false;
    while (!serviceGone && !StopRequested()) {
        if (!List(context.get(), names)) {
            serviceGone = true;
            break;
        }
        if (names != known) {
            known = names;
            if (!StopRequested() && onChange)
                onChange();
            continue;  // read again before waiting: more may have come meanwhile
        }
        if (wokeBefore && !Pause(kQuietPauseMs))
            break;
        const LONG rv = FApi.GetStatusChange(context.get(), INFINITE, &state, 1);
        wokeBefore = rv == SCARD_S_SUCCESS;
        if (StopRequested())
            break;
        if (rv == SCARD_S_SUCCESS) {
            // Newer services keep the reader count in the state: it is handed back.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
            continue;
        }
        if (rv == SCARD_E_TIMEOUT || rv == SCARD_E_CANCELLED)
            continue;
        if (IsServiceGone(rv)) {
            serviceGone = true;
            break;
        }
        // No plug-and-play reader here (or a failure of its own): the timer looks instead.
        FUnsupported.store(rv == SCARD_E_UNKNOWN_READER || rv == SCARD_E_READER_UNAVAILABLE);
        break;
    }
    if (serviceGone && !StopRequested() && onChange)
        onChange();
    std::lock_guard<std::mutex> lock(FLock);
    FContext = 0;
    FDone = true;
    FChanged.notify_all();
}

}  // namespace varolan
