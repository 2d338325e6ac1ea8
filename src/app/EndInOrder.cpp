/*
 * Keeps the agent to stop and the name of the current stop step in atomics, and registers an
 * atexit handler once. That handler stops the agent while a watchdog thread ends the process with
 * status 1 if the stop outlasts kEndInOrderBound.
 */
#include "app/EndInOrder.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/Agent.h"

namespace varolan {

namespace {

std::atomic<Agent*> gAgent{nullptr};
std::atomic<const char*> gStep{"start"};
std::once_flag gRegistered;

void StopAgentAtExit() {
    // Exchanging with null lets the handler stop the agent at most once, and do nothing after main
    // cleared it.
    Agent* agent = gAgent.exchange(nullptr);
    if (!agent)
        return;
    std::fputs("varolancard-utility: ending from inside the event loop; stopping in order.\n",
               stderr);
    // A watchdog bounds the whole stop: past the bound nothing further is waited for.
    std::mutex lock;
    std::condition_variable stopped;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!stopped.wait_for(hold, kEndInOrderBound, [&] { return done; })) {
            std::fprintf(stderr,
                         "varolancard-utility: the orderly stop did not end in time (at: %s).\n",
                         gStep.load());
            // _Exit skips the remaining atexit handlers and static destructors.
            std::_Exit(1);
        }
    });
    agent->Stop();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    stopped.notify_all();
    watchdog.join();
    std::fputs("varolancard-utility: stopped in order.\n", stderr);
}

}  // namespace

void NoteStopStep(const char* step) {
    gStep.store(step);
}

void EndInOrderAtProcessExit(Agent* agent) {
    gAgent.store(agent);
    std::call_once(gRegistered, [] { std::atexit(StopAgentAtExit); });
}

}  // namespace varolan
