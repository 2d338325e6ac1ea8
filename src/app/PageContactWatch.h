#pragma once
// After the web application is opened for a card session, its page should reach the local
// server within seconds. A browser that keeps the page from this computer's local apps
// (Chromium's local-network-access permission or its policy), or a page opened in another
// browser, leaves the agent waiting with nothing said: so it says so, once, when no request
// with the session's SID has come in kWaitMs, and says once more when the page connects after
// all. GUI thread only; the timer is the agent's clock's.
#include <memory>
#include <string>

#include "runtime/Clock.h"

namespace varolan {

class PageContactWatch {
  public:
    static constexpr int kWaitMs = 20000;

    explicit PageContactWatch(Clock& clock);
    ~PageContactWatch();
    PageContactWatch(const PageContactWatch&) = delete;
    PageContactWatch& operator=(const PageContactWatch&) = delete;

    // The web application was opened for the session sid: the wait (re)starts.
    void Begin(const std::string& sid);
    // A request with sid reached the local server.
    void Contacted(const std::string& sid);
    // The session ended (the card went, shut-down): nothing more is said about it.
    void Cancel();

  private:
    void Expired();

    std::unique_ptr<Timer> FTimer;
    std::string FSid;        // the session waited for or warned about
    bool FWarned = false;    // the note about FSid has been given
    std::string FContacted;  // the last SID that reached the server (before its wait began too)
};

// The note, and the status line when the page connects after the note.
extern const char kPageNotContactedText[];
extern const char kPageContactedText[];

}  // namespace varolan
