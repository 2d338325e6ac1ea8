#pragma once
// The server report of a queued error: sent only while the web client is connected and the
// inserted card has a session with an ID.
#include <memory>
#include <string>

namespace varolan {

class TWebClient;

// GUI thread (the queue drain). Returns true when the server accepted the report.
// sessionID: the inserted card's session (empty when there is none).
bool RaiseQueuedErrorOnServer(const std::shared_ptr<TWebClient>& webClient,
                              const std::string& sessionID, const std::string& sError);

}  // namespace varolan
