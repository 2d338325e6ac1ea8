/*
 * Runtime() returns the installed state when there is one, otherwise a lazily created
 * function-local static.
 */
#include "runtime/RuntimeState.h"

#include <atomic>

namespace varolan {

namespace {
std::atomic<RuntimeState*> gInstalled{nullptr};
}  // namespace

RuntimeState& Runtime() {
    if (RuntimeState* installed = gInstalled.load())
        return *installed;
    static RuntimeState instance;
    return instance;
}

void InstallRuntimeState(RuntimeState* state) {
    gInstalled.store(state);
}

}  // namespace varolan
