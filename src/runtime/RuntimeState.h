#pragma once
// The base layer's process-wide state: the message queue every layer posts to and the status
// log the GUI thread writes. The top's state object includes this piece.
#include "runtime/MessageQueue.h"
#include "runtime/StatusLog.h"

namespace varolan {

struct RuntimeState {
    MessageQueue messageQueue;
    StatusLog statusLog;
};

// The process-wide instance.
RuntimeState& Runtime();

// Tests install a fresh state (no other thread may run meanwhile); null restores the default.
void InstallRuntimeState(RuntimeState* state);

}  // namespace varolan
