// libFuzzer target: when the local server's gathering thread judges a request whole
// (RequestReady), from whatever bytes a local client sends.
//
// Input: two bytes of budget (at least 16), then the bytes received so far.
//
// Properties: nothing crashes or reads past the bytes; budget bytes or more are always handed
// over; more bytes never make a whole request unwhole (a prefix that is ready stays ready as
// the rest arrives, so a connection is never taken back from a worker's queue); a head without
// its end is never whole below the budget.
//
// Build and run: scripts/fuzz request [seconds]
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "bridge/PooledConnection.h"

using namespace varolan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t budget = 16 + ((static_cast<size_t>(data[0]) << 8) | data[1]);
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    FUZZ_REQUIRE(RequestReady(std::string(budget, 'x'), budget));
    bool readyBefore = false;
    // Every prefix, as the bytes could have arrived one at a time.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::string received = bytes.substr(0, n);
        const bool ready = RequestReady(received, budget);
        if (n >= budget)
            FUZZ_REQUIRE(ready);
        if (readyBefore)
            FUZZ_REQUIRE(ready);
        if (n < budget && received.find("\r\n\r\n") == std::string::npos)
            FUZZ_REQUIRE(!ready);
        readyBefore = ready;
    }
    return 0;
}
