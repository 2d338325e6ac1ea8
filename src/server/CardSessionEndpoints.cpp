// Card session, card info, session check, directory upload and status-log upload.
#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "runtime/Version.h"
#include "server/ReplyRules.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {
// Only the first space goes: "AB CD EF" becomes "ABCD EF". Text without a space comes back
// unchanged.
std::string FirstSpaceRemoved(std::string text) {
    size_t space = text.find(' ');
    if (space != std::string::npos)
        text.erase(space, 1);
    return text;
}
}  // namespace

// No session ID is sent, since this request is what starts one. PostingNow() is read once for the
// Time field and again for ParseCardSession, so the two readings may differ slightly.
std::shared_ptr<TCardSession> TWebClient::getCardSession(const Bytes& cardSN,
                                                         const Bytes& cardIssuerCode,
                                                         const Bytes& cmcCode, int port) {
    std::vector<std::string> form{
        "CardSN=" + FirstSpaceRemoved(cardSN),
        "CardIssuerCode=" + BytesToHex(cardIssuerCode),
        "CardCMCCode=" + BytesToHex(cmcCode),
        "Tambel3HTTPPort=" + std::to_string(port),
        std::string("TambelVersion=") + kProgramVersion,
        "Time=" + FormatDayCount(PostingNow()),
    };
    std::string reply = postURL(form, FState.activeServerURL.get() + "/sc/startsession", "");
    return ParseCardSession(reply, PostingNow());
}

// Unlike the other requests, card info is fetched with getURL, and whatever comes back, empty
// included, is left to ParseCardInfo.
std::shared_ptr<TCardInfo> TWebClient::getCardInfo(const std::string& sessionID) {
    return ParseCardInfo(getURL(FState.activeServerURL.get() + "/sc/cardinfo", sessionID));
}

// The session counts as valid only when the reply begins with "Valid"; an empty or shorter reply
// compares unequal and gives false.
bool TWebClient::checkCardSession(const std::string& sessionID) {
    std::string reply = getURL(FState.activeServerURL.get() + "/sc/checksession", sessionID);
    return reply.compare(0, 5, "Valid") == 0;
}

// Both inputs are checked before any request is made. A missing image or a page size of zero or
// less posts an error and returns false.
bool TWebClient::uploadFAT(const std::optional<Bytes>& fatImage, int pageSize,
                           const std::string& sessionID) {
    if (!fatImage) {
        PostErrorLog("Missing directory for send card files directory function.");
        return false;
    }
    if (pageSize <= 0) {
        PostErrorLog("Missing page size for send card files directory function.");
        return false;
    }
    std::vector<std::string> form{"PageSize=" + std::to_string(pageSize),
                                  "FAT=" + BytesToHex(*fatImage)};
    std::string reply = postURL(form, FState.activeServerURL.get() + "/sc/uploadfat", sessionID);
    // Success needs a reply beginning with "OK"; anything else, empty included, is posted with the
    // reply text.
    if (reply.compare(0, 2, "OK") != 0) {
        PostErrorLog("Server returned: " + reply + " for send card files directory.");
        return false;
    }
    return true;
}

// Each line gets CRLF appended: {"a", "b"} becomes "a\r\nb\r\n", and an empty log sends "Log=".
// The request carries no session ID.
bool TWebClient::sendStatusLog(const std::vector<std::string>& stlStatusLog) {
    std::string text;
    for (const std::string& line : stlStatusLog)
        text += line + "\r\n";
    std::string reply = postURL({"Log=" + text}, FState.activeServerURL.get() + "/sc/diag/", "");
    // Only the first seven characters are compared, with case ignored, so "Success: stored" passes
    // while "OK" fails.
    const std::string head = LowerCaseAscii(reply.substr(0, 7));
    if (head == "success")
        return true;
    PostErrorLog("Failed to upload status log. Server returned: " + reply);
    return false;
}

}  // namespace varolan
