// libFuzzer target: a "/sc/cardtransaction" reply. Nothing may crash; the only exception allowed
// out is TransactionError (a record too short for its code); a transaction that comes back is
// well formed (BT first, ET last, at least three records, one identifier throughout) and every
// call posts exactly one message when it returns none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/RuntimeState.h"
#include "transactions/TransactionParser.h"

using namespace varolan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    Runtime().messageQueue.Clear();
    try {
        auto t = ParseCardTransaction(reply, "T");
        const size_t posted = Runtime().messageQueue.Count();
        if (!t) {
            if (posted != 1)
                std::abort();
            return 0;
        }
        if (posted != 0 || t->entries.size() < 3 || t->entries.front()->recordType != "BT" ||
            t->entries.back()->recordType != "ET") {
            std::abort();
        }
        for (const auto& record : t->entries) {
            if (record->transactionID != t->transactionID)
                std::abort();
        }
    } catch (const TransactionError&) {
    }
    return 0;
}
