/*
 * Watches one card session at a time: Begin arms a timer for that SID, Contacted remembers every
 * SID heard and stops the timer for the awaited one, and Expired posts the not-contacted popup
 * once. A page heard after that popup gets one follow-up status line.
 */
#include "app/PageContactWatch.h"

#include "runtime/MessageQueue.h"

namespace varolan {

const char kPageNotContactedText[] =
    "The web application has not contacted VarolanCard Utility.\r\n"
    "The browser may be keeping the page from reaching this computer's local apps (Chromium's "
    "\"local network access\" permission or its enterprise policy), or the page was opened in "
    "another browser.\r\n"
    "Allow local network access for the service's site in the browser's site settings, or open "
    "the page in the browser chosen under \"Select Web Browser...\".";
const char kPageContactedText[] = "The web application has connected to VarolanCard Utility.";

PageContactWatch::PageContactWatch(Clock& clock) {
    FTimer = clock.CreateTimer(kWaitMs, false, [this] { Expired(); });
}

PageContactWatch::~PageContactWatch() = default;

void PageContactWatch::Begin(const std::string& sid) {
    // Stopping first makes a repeated Begin restart the wait from zero.
    FTimer->setEnabled(false);
    FSid = sid;
    FWarned = false;
    // A page faster than the flow's last step has already been heard.
    if (!sid.empty() && sid != FContacted)
        FTimer->setEnabled(true);
}

void PageContactWatch::Contacted(const std::string& sid) {
    // Stored before the match test, so a page that is heard before Begin still counts when Begin
    // comes.
    FContacted = sid;
    if (sid.empty() || sid != FSid)
        return;
    FTimer->setEnabled(false);
    if (FWarned) {
        FWarned = false;
        PostStatusLog(kPageContactedText, true, true);
    }
}

void PageContactWatch::Cancel() {
    FTimer->setEnabled(false);
    FSid.clear();
    FWarned = false;
}

void PageContactWatch::Expired() {
    FTimer->setEnabled(false);
    // With no session awaited (after Cancel, or a Begin with an empty SID) or the note already
    // given, nothing is posted.
    if (FSid.empty() || FWarned)
        return;
    FWarned = true;
    // An informational box: modeless, so card work and renewals go on while it is shown.
    PostErrorLog(kPageNotContactedText, {.popup = true});
}

}  // namespace varolan
