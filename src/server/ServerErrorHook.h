#pragma once
// The server report of a queued error: sent only while the web client is connected and a card
// session with an ID exists.
#include <memory>
#include <string>

namespace varolan {

class TWebClient;

// GUI thread (the queue drain). Returns true when the server accepted the report.
bool RaiseQueuedErrorOnServer(const std::shared_ptr<TWebClient>& webClient,
                              const std::string& sError);

}  // namespace varolan
