#pragma once
// What the agent tells the server when it asks for a card transaction.
#include <optional>
#include <string>
#include <vector>

#include "common/Bytes.h"

namespace varolan {

struct CardTransactionRequest {
    int pageSize = -1;
    // The directory's byte image (TFat::toString) to upload, or none ("NoFAT=true").
    std::optional<Bytes> fatImage;
    std::string completedTransactionID;  // sent only when not empty
    std::string failedTransactionID;     // sent only when not empty
    std::string transactionID;           // a particular transaction, or empty for the next one

    // The form fields in the order the server expects them.
    std::vector<std::string> FormFields() const;
};

}  // namespace varolan
