#pragma once
// Which card handle a command is meant for. The reader connector starts a new generation with
// every connection attempt and every disconnection, so a card object made for one handle can
// never reach the card of a later one (a card swapped in during a server wait).
#include <cstdint>

namespace varolan {

using CardGeneration = std::uint64_t;

// How a command sent for a generation ended.
enum class TransmitOutcome {
    toAnswered,  // the reader returned an answer (whatever its status word)
    toFailed,    // sent, but the reader reported a failure: no answer
    toRefused,   // not sent: the command was for an earlier generation (the card was removed)
    toReset      // not answered: the card was reset under the handle (by another program that
                 // shares it); the handle is connected again, the card's state is gone
};

}  // namespace varolan
