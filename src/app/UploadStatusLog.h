#pragma once
// Uploading the status log for support (menu "Upload Status Log", local web page).
#include <functional>

namespace varolan {

class Ui;

// Connect: the insertion flow's server connection (opens it and posts its own messages);
// returns whether the web client is connected afterwards.
using ConnectFunction = std::function<bool()>;

// GUI thread. Sends the whole status log; true when the server took it.
bool uploadStatusLog(Ui& ui, const ConnectFunction& Connect, bool silent);

// The menu entry: uploadStatusLog(false), then the "Status log uploaded" box on success.
void mmiSendStatusLogClick(Ui& ui, const ConnectFunction& Connect);

}  // namespace varolan
