// Configuration-zone reads, the terminated state, the encryption reset and the card status.
#include <cctype>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "card/CardCommands.h"
#include "card/TVarolanCard.h"
#include "common/AsciiCase.h"
#include "reader/PcscResult.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

using CardStatusWord::kOk;
namespace Address = CardConfigAddress;

// Verify Password of the read password of password set 0.
Bytes VerifyReadPassword0(const Bytes& password) {
    // Used only by setTerminated below: a refused password here spends an attempt on the counter
    // that isTerminated reads.
    return CardCommand::VerifyReadPassword(0, password);
}

}  // namespace

// n counts the data bytes plus the two status bytes, so a 7-byte read is good only as a 9-byte
// answer ending in the OK status word; any other length fails, and n must be at least 2.
bool AnswerOk(const Bytes& answer, size_t n) {
    return answer.size() == n && answer.compare(n - 2, 2, kOk) == 0;
}

// Ties the card to the connector's generation at construction, 0 without a connector, so a later
// card in the same reader makes CardGone true for this object.
TVarolanCard::TVarolanCard(std::shared_ptr<TPCSCConnector> connector, CardSharedState& shared,
                           ReaderState& reader, std::function<bool()> isCurrentCard)
    : TVarolanCard(connector, connector ? connector->Generation() : 0, shared, reader,
                   std::move(isCurrentCard)) {}

TVarolanCard::TVarolanCard(std::shared_ptr<TPCSCConnector> connector, CardGeneration generation,
                           CardSharedState& shared, ReaderState& reader,
                           std::function<bool()> isCurrentCard)
    : FConnector(std::move(connector)),
      FGeneration(generation),
      FShared(shared),
      FReader(reader),
      FIsCurrentCard(std::move(isCurrentCard)),
      FFileSystem(*this, shared.fatLock, &shared.stopRequested) {}

Bytes TVarolanCard::Transmit(const Bytes& apdu) {
    // Starts as refused so that, with no connector, the command counts as refused and sets
    // FRefused.
    TransmitOutcome outcome = TransmitOutcome::toRefused;
    Bytes answer;
    // Shut-down: no command goes out any more; the work in hand fails as on a pulled card. A
    // Reset Crypto still goes: it leaves the card in its defined state (no cipher in force) for
    // whoever uses it next.
    if (FShared.stopRequested.load() && apdu != CardCommand::ResetCrypto())
        return answer;
    if (FConnector)
        answer = FConnector->GetResponseFromCard(apdu, FGeneration, outcome);
    // A reset forgets the cached selection and authentication and re-reads the serial, which can
    // mark the card gone before this answer is returned.
    if (outcome == TransmitOutcome::toReset)
        AfterReset();
    // Once refused, CardGone stays true for this object; the removal is logged only when
    // TakeRemovalReport hands out the report.
    if (outcome == TransmitOutcome::toRefused) {
        FRefused.store(true);
        if (TakeRemovalReport())
            PostErrorLog(CardFailureText(PcscFailure::CardRemoved));
    }
    // Only empty answers that got past the shut-down check are counted; StillInReader compares
    // this count to decide whether to probe the reader again.
    if (answer.empty())
        ++unansweredCommands;
    return answer;
}

bool TVarolanCard::StillInReader(int settleMs) {
    if (CardGone())
        return false;
    // Nothing went unanswered since the last look: its answer stands (no second wait).
    const uint64_t unanswered = unansweredCommands.load();
    // Example: the count was 3 at the last look and is still 3, so no probe; at 4 the reader is
    // asked and 4 becomes the new mark.
    if (unanswered == FUnansweredAtLastLook.load())
        return true;
    // Reached only when CardGone is false, so FConnector is non-null here.
    if (FConnector->CardStillIn(FGeneration, settleMs)) {
        FUnansweredAtLastLook.store(unanswered);
        return true;
    }
    FRefused.store(true);
    return false;
}

bool TVarolanCard::CardGone() const {
    // The connector's generation moves on when another card is inserted, so a swapped card counts
    // as gone even if it answers.
    return FRefused.load() || !FConnector || FConnector->Generation() != FGeneration;
}

std::string TVarolanCard::GetcardStatus() const {
    // Readers share the lock; SetcardStatus takes it exclusively.
    std::shared_lock lock(FShared.cardStatusLock);
    return FCardStatus;
}

void TVarolanCard::SetcardStatus(const std::string& value) {
    std::unique_lock lock(FShared.cardStatusLock);
    FCardStatus = value;
}

Bytes TVarolanCard::getCardATR() const {
    return FConnector->AttrCardATR();
}

Bytes TVarolanCard::getCardSN() {
    // The 7 data bytes plus the status word make 9; the formatted serial is kept in FSerialRead
    // for SameCardStillIn and AfterReset to compare against.
    const Bytes answer = Transmit(CardCommand::ReadConfiguration(Address::kSerialNumber, 7));
    if (!AnswerOk(answer, 9)) {
        PostErrorLog("Failed to read VarolanCard serial number.");
        return {};
    }
    Bytes serial = SerialNumberOf(answer);
    FSerialRead.set(serial);
    return serial;
}

// Sends nothing to the card: the next access selects and authenticates afresh, and the raw-command
// flag is dropped without a Reset Crypto.
void TVarolanCard::ForgetCardState() {
    selectedUserZone.store(-1);
    authenticatedZone.store(-1);
    authenticatedMode.store(TAccessMode::amNull);
    FRawCommandState.store(false);
}

bool TVarolanCard::SameCardStillIn() {
    auto lock = LockZones();
    if (!lock.owns_lock())
        return true;  // shut-down: nothing is judged any more
    // With no serial known, no answer can match, so the loop ends in a drop.
    const Bytes known = FSerialRead.get();
    // Twice at most: a card reset while the computer slept answers the first command with the
    // reset, and its handle is connected again.
    for (int attempt = 0; attempt < 2 && !CardGone(); ++attempt) {
        TransmitOutcome outcome = TransmitOutcome::toRefused;
        // Goes straight to the connector, not through Transmit, so a reset is handled here rather
        // than by AfterReset.
        const Bytes answer = FConnector->GetResponseFromCard(
            CardCommand::ReadConfiguration(Address::kSerialNumber, 7), FGeneration, outcome);
        // After a reset the cached state is forgotten and the serial is read once more, unless the
        // card has gone meanwhile.
        if (outcome == TransmitOutcome::toReset) {
            ForgetCardState();
            continue;
        }
        if (outcome == TransmitOutcome::toAnswered && AnswerOk(answer, 9) && !known.empty() &&
            SerialNumberOf(answer) == known)
            return true;
        break;
    }
    // Dropping the generation and setting FRefused make every later CardGone true.
    if (FConnector)
        FConnector->DropCard(FGeneration);
    FRefused.store(true);
    return false;
}

void TVarolanCard::AfterReset() {
    // Whatever the card had in force (selection, authentication, cipher) went with the reset.
    ForgetCardState();
    // Only the same card goes on; another card, or none, is a removal.
    const Bytes known = FSerialRead.get();
    // A card whose serial was never read is kept, since nothing can tell it from another.
    if (known.empty())
        return;
    TransmitOutcome outcome = TransmitOutcome::toRefused;
    // Sent directly, not through Transmit: a second reset here does not re-enter AfterReset, and
    // an empty answer is not counted as unanswered.
    const Bytes answer = FConnector->GetResponseFromCard(
        CardCommand::ReadConfiguration(Address::kSerialNumber, 7), FGeneration, outcome);
    if (outcome == TransmitOutcome::toAnswered && AnswerOk(answer, 9) &&
        SerialNumberOf(answer) == known)
        return;
    FConnector->DropCard(FGeneration);
    FRefused.store(true);
}

Bytes TVarolanCard::SerialNumberOf(const Bytes& answer) {
    auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(answer[i])); };
    // Bytes 3 to 6 form a little-endian number; bytes 1 and 2 are not used. Example: 0x39 0x30
    // 0x00 0x00 gives 12345, printed as "000012345" (at least nine digits, zero-padded); with a
    // prefix of 'k' the result is "K000012345".
    const uint32_t number = b(3) | b(4) << 8 | b(5) << 16 | b(6) << 24;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%9.9u", number);
    std::string text = std::string(1, answer[0]) + digits;
    // Trimmed of control characters and spaces at both ends, every space removed, upper case.
    size_t first = 0;
    // Only the prefix character can be a control character or space, since the digits never are.
    while (first < text.size() && static_cast<uint8_t>(text[first]) <= 0x20)
        ++first;
    size_t last = text.size();
    while (last > first && static_cast<uint8_t>(text[last - 1]) <= 0x20)
        --last;
    std::string sn;
    for (char c : text.substr(first, last - first)) {
        if (c != ' ')
            sn.push_back(c);
    }
    return UpperCaseAscii(sn);
}

Bytes TVarolanCard::getCardIssuerCode() {
    // 16 data bytes plus the status word; the status bytes are cut off the result.
    const Bytes answer = Transmit(CardCommand::ReadConfiguration(Address::kIssuerCode, 16));
    if (!AnswerOk(answer, 18)) {
        PostErrorLog("Failed to read card issuer code.");
        return {};
    }
    return answer.substr(0, 16);
}

Bytes TVarolanCard::getCMCCode() {
    const Bytes answer = Transmit(CardCommand::ReadConfiguration(Address::kCmcCode, 2));
    if (!AnswerOk(answer, 4)) {
        PostErrorLog("Failed to read CMC code.");
        return {};
    }
    return answer.substr(0, 2);
}

int TVarolanCard::getCardPageSize() {
    const int cached = cardPageSize.load();
    // Only a successful decode is cached (cardPageSize holds a negative value until then), so
    // failures are retried on the next call.
    if (cached >= 0)
        return cached;
    const Bytes answer = Transmit(CardCommand::ReadConfiguration(Address::kPageSizeIndicator, 2));
    if (!AnswerOk(answer, 4))
        return -1;
    // The two bytes are read big-endian. Example: 0x01 0x28 gives 0x0128, so the page size is
    // 1024.
    const int indicator = static_cast<uint8_t>(answer[0]) << 8 | static_cast<uint8_t>(answer[1]);
    int pageSize;
    const char* sizeText;
    switch (indicator) {
        case 0x0016:
            pageSize = 128;
            sizeText = "Card size: 2K";
            break;
        case 0x0128:
            pageSize = 1024;
            sizeText = "Card size: 16K";
            break;
        case 0x0256:
            pageSize = 2048;
            sizeText = "Card size: 32K";
            break;
        default:
            PostErrorLog("Failed to calculate card page size. Invalid size indicator: " +
                         std::to_string(indicator));
            return -1;
    }
    cardPageSize.store(pageSize);
    // Logged only on the first successful read, since later calls return from the cache.
    PostStatusLog("Card page size: " + std::to_string(pageSize), false, true);
    PostStatusLog(sizeText, false, true);
    return pageSize;
}

int TVarolanCard::getCardAccessAttemptCount() {
    const Bytes answer =
        Transmit(CardCommand::ReadConfiguration(Address::kAttemptCounterKeySet1, 1));
    if (!AnswerOk(answer, 3))
        return -1;
    // Valid counters are filled with ones from the top; the count of ones is the attempts left.
    switch (static_cast<uint8_t>(answer[0])) {
        case 0x00:
            return 0;
        case 0x80:
            return 1;
        case 0xC0:
            return 2;
        case 0xE0:
            return 3;
        case 0xF0:
            return 4;
        case 0xF8:
            return 5;
        case 0xFC:
            return 6;
        case 0xFE:
            return 7;
        case 0xFF:
            return 8;
        default:
            return -2;
    }
}

Bytes TVarolanCard::getCi(int keyIndex) {
    const Bytes answer =
        Transmit(CardCommand::ReadConfiguration(Address::CryptogramOfKeySet(keyIndex), 8));
    if (!AnswerOk(answer, 10)) {
        PostErrorLog("Failed to read card Ci.");
        return {};
    }
    return answer.substr(0, 8);
}

bool TVarolanCard::isTerminated() {
    const Bytes answer =
        Transmit(CardCommand::ReadConfiguration(Address::kReadPasswordCounterSet0, 1));
    // An unreadable counter counts as terminated.
    if (!AnswerOk(answer, 3))
        return true;
    // Any spent attempt (counter not FF) means terminated.
    return static_cast<uint8_t>(answer[0]) != 0xFF;
}

// Returns true only when the state changed as asked; already being in the requested state returns
// false.
bool TVarolanCard::setTerminated(bool value) {
    // Password commands end the card's authentication: not inside another thread's sequence.
    auto lock = LockZones();
    if (value) {
        if (isTerminated())
            return false;
        // A wrong read password takes one attempt: the counter is no longer FF.
        const Bytes answer = Transmit(VerifyReadPassword0(Bytes(3, '\0')));
        // Success needs both the card's verify-failed answer and the counter reading as terminated
        // afterwards.
        return answer == CardStatusWord::kVerifyFailed && isTerminated();
    }
    if (!isTerminated())
        return false;
    const DeploymentValues& deployment = Deployment();
    const bool primary = deployment.readPasswordPrimary.has_value();
    const bool secondary = deployment.readPasswordSecondary.has_value();
    if (!primary && !secondary) {
        // Presenting anything else would only cost the card another attempt.
        PostErrorLog("Failed to unterminate card. No read password configured.");
        return false;
    }
    // A refused primary password falls through to the secondary one.
    if (primary && Transmit(VerifyReadPassword0(*deployment.readPasswordPrimary)) == kOk)
        return !isTerminated();
    if (!secondary || Transmit(VerifyReadPassword0(*deployment.readPasswordSecondary)) != kOk) {
        PostErrorLog("Failed to unterminate card. Card error.");
        return false;
    }
    // Even with the secondary accepted, the counter must read FF again for the card to count as
    // unterminated.
    if (isTerminated()) {
        PostErrorLog("Failed to unterminate card.");
        return false;
    }
    return true;
}

bool TVarolanCard::clearEncryption() {
    auto lock = LockZones();
    const Bytes answer = Transmit(CardCommand::ResetCrypto());
    // A wrong-length answer is taken as success, like OK.
    if (answer == kOk || answer == CardStatusWord::kWrongLength)
        return true;
    PostErrorLog("Failed to reset card encryption.");
    return false;
}

}  // namespace varolan
