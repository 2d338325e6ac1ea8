#pragma once
// The server report of a queued error (the bRaiseOnServer step of ProcessErrorLog): sent only
// while the web client is connected and a card session with an ID exists.
#include <string>

namespace varolan {

// GUI thread (the queue timer). Returns true when the server accepted the report.
bool RaiseQueuedErrorOnServer(const std::string& sError);

}  // namespace varolan
