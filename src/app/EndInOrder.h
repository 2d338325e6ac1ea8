#pragma once
// The process may end from inside its event loop, without returning to main: a library calls
// exit() there (Qt's X11 plugin does when the display goes away, at a logout for example). The
// static state's destructors would then run while the agent's threads still work and post into
// that state. EndInOrderAtProcessExit registers, once, a handler that runs before those
// destructors (it is registered after the state object was built) and stops the agent the
// orderly way, as an exit from the menu would, within a bound: should the bound pass, the
// process ends at once, before any static destructor runs.
#include <chrono>

namespace varolan {

class Agent;

// The agent the handler stops; null once main has stopped it itself (the handler then does
// nothing). GUI thread.
void EndInOrderAtProcessExit(Agent* agent);

// The step of the agent's stop under way (a static text), named when the bound passes.
void NoteStopStep(const char* step);

// How long the orderly stop may take from inside exit().
inline constexpr std::chrono::milliseconds kEndInOrderBound{8000};

}  // namespace varolan
