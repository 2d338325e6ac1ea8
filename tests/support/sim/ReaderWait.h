#pragma once
// Test helper: waits for pcscd's own view of a reader. pcscd learns of an insertion or removal
// only at its next probe (every 400 ms). A card pushed back before pcscd saw it leave, or used
// before pcscd saw it arrive, is powered up again by pcscd when its probe catches up: in the
// middle of whatever the test had started on the card (a lost cipher, "Failed checksum"), and
// with a reader state that no longer follows the card. Tests that pull and push wait for each
// step here.
#include <PCSC/wintypes.h>

#include <chrono>

namespace varolan::sim::test {

class CardSimProcess;

// Until pcscd reports the reader with the state bit (SCARD_STATE_EMPTY or SCARD_STATE_PRESENT),
// on a context of its own; false on time-out or a PC/SC error.
bool WaitForReader(const char* reader, DWORD stateBit,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Takes the card out of the reader and waits until pcscd has seen it go: before a card process
// ends, so that pcscd's view follows the card for the next test.
bool PullAndWait(const CardSimProcess& card, const char* reader);

}  // namespace varolan::sim::test
