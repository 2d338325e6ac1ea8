#pragma once
// Test helper: a transaction for the service simulator's queue, written as its records only.
#include <string>
#include <utility>
#include <vector>

#include "sim/service/TransactionSideState.h"

namespace varolan::test {

using Fields = std::vector<std::string>;

// BT, the records (the identifier put in as their field 1), ET, and the files the service hands
// out for it.
inline sim::QueuedTransaction BracketedTransaction(const std::string& id,
                                                   std::vector<Fields> records,
                                                   std::vector<sim::QueuedFile> files) {
    sim::QueuedTransaction t;
    t.transactionID = id;
    t.records.push_back({"BT", id, "Starting"});
    for (Fields& r : records) {
        r.insert(r.begin() + 1, id);
        t.records.push_back(r);
    }
    t.records.push_back({"ET", id, "Done"});
    t.files = std::move(files);
    return t;
}

}  // namespace varolan::test
