#pragma once
// The end of the process: what goes once the GUI loop has ended and every thread the agent
// started has been joined.
namespace varolan {

// Drops every queued record unprocessed and frees the per-card objects and the web client
// (the status log is not saved anywhere). Call before the reader connector and the windows go.
void ReleaseProcessObjects();

}  // namespace varolan
