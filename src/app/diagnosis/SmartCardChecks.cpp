/*
 * Checks the smart card service, its readers and the card through the PcscApi passed in.
 * CheckSmartCard first establishes a context, and its result gives the service check. On failure,
 * the reader and card checks are marked skipped. Otherwise it lists readers in two calls: one for
 * the size, one to fill the buffer. A single zero-time-out status call then yields every reader's
 * state and ATR, and each reader gets its own check. After the context is released, the optional
 * chosen-reader check and the card check work only from the data already gathered.
 */
#include "app/diagnosis/SmartCardChecks.h"

#include <PCSC/pcsclite.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/diagnosis/BrowserVersion.h"
#include "common/ByteConv.h"
#include "reader/PcscResult.h"

namespace varolan {

namespace {

// state holds the status call's event bits, or SCARD_STATE_UNKNOWN when that call failed. atr
// stays empty unless the call returned one.
struct ReaderSeen {
    std::string name;
    DWORD state = 0;
    std::string atr = {};  // bytes
};

// The daemon's own version ("pcscd --version" prints "pcsc-lite version 1.9.9." first); empty
// when it cannot be asked.
std::string DaemonVersion(const std::string& daemon) {
    // Bounded to two seconds, so a hanging daemon binary cannot stall the diagnosis. Only the
    // first output line is parsed.
    const ProgramOutput output =
        RunProgramBounded(daemon, {"--version"}, std::chrono::milliseconds(2000));
    const std::string& first = output.firstLine;
    const std::string marker = "version ";
    const size_t at = first.find(marker);
    if (at == std::string::npos)
        return {};
    // Keeps digits and dots after "version ". "pcsc-lite version 1.9.9." yields "1.9.9.", and the
    // loop below trims it to "1.9.9".
    size_t end = first.find_first_not_of("0123456789.", at + marker.size());
    std::string version =
        first.substr(at + marker.size(), end == std::string::npos ? end : end - at - marker.size());
    while (!version.empty() && version.back() == '.')
        version.pop_back();
    return version;
}

// Gives one word per listed bit that is set, in table order. Bits not in the table give no word,
// and a zero state gives an empty list.
std::vector<std::string> StateWords(DWORD state) {
    std::vector<std::string> words;
    const std::pair<DWORD, const char*> bits[] = {
        {SCARD_STATE_EMPTY, "empty"},         {SCARD_STATE_PRESENT, "card present"},
        {SCARD_STATE_EXCLUSIVE, "exclusive"}, {SCARD_STATE_INUSE, "in use"},
        {SCARD_STATE_MUTE, "mute"},           {SCARD_STATE_UNAVAILABLE, "unavailable"},
        {SCARD_STATE_UNPOWERED, "unpowered"}};
    for (const auto& [bit, word] : bits) {
        if (state & bit)
            words.emplace_back(word);
    }
    return words;
}

// rv is EstablishContext's result. The socket and daemon facts are gathered in every case, and
// ClassifyPcscResult picks the failure code.
DiagnosisCheck ServiceCheck(const SmartCardCheckInputs& inputs, LONG rv) {
    DiagnosisCheck check{.key = "smartcard-service", .title = "Smart card service"};
    struct stat st {};
    // stat follows symlinks, and only a socket counts. A regular file at that path gives false.
    const bool socketPresent = stat(inputs.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    const std::string daemonVersion = DaemonVersion(inputs.daemonPath);
    check.facts["socket"] = inputs.socketPath;
    check.facts["socket-present"] = socketPresent;
    check.facts["library-version"] = PCSCLITE_VERSION_NUMBER;
    check.facts["daemon-version"] = daemonVersion.empty() ? "unknown" : daemonVersion;
    check.facts["result"] = PcscResultName(rv);
    if (rv == SCARD_S_SUCCESS) {
        check.verdict = CheckVerdict::Pass;
        check.code = "ok";
        check.cause = "the smart card service (pcscd) answers (pcsc-lite " +
                      std::string(PCSCLITE_VERSION_NUMBER) + ")";
        return check;
    }
    check.verdict = CheckVerdict::Fail;
    switch (ClassifyPcscResult(rv)) {
        case PcscFailure::ServiceLost:
            check.code = "not-running";
            check.cause =
                "the smart card service (pcscd) is not running" +
                std::string(socketPresent ? "" : " (no socket at " + inputs.socketPath + ")");
            check.next =
                "Install and start pcscd (for example: sudo systemctl enable --now "
                "pcscd.socket).";
            break;
        case PcscFailure::ServiceMismatch:
            check.code = "version-mismatch";
            check.cause = "the smart card library (pcsc-lite " +
                          std::string(PCSCLITE_VERSION_NUMBER) + ") and the smart card service (" +
                          (daemonVersion.empty() ? "pcscd" : "pcscd " + daemonVersion) +
                          ") are of different versions";
            check.next =
                "Use the VarolanCard Utility package of your distribution (not a Flatpak or "
                "Snap with its own pcsc-lite), or update pcscd.";
            break;
        case PcscFailure::ServiceRefused:
            check.code = "policy-refused";
            check.cause =
                "the system's access policy (polkit) refused the smart card service to this "
                "session, for example a remote or inactive session";
            check.next =
                "Run VarolanCard Utility in the local, active desktop session, or ask your "
                "administrator to allow org.debian.pcsc-lite.access_pcsc for it.";
            break;
        default:
            check.code = "error";
            check.cause = "the smart card service answered " + PcscResultName(rv);
            check.next = "Restart pcscd (sudo systemctl restart pcscd) and try again.";
            break;
    }
    return check;
}

// Keeps a key present in the report when its check could not run.
DiagnosisCheck Skipped(const std::string& key, const std::string& title, const std::string& cause) {
    return {.key = key,
            .title = title,
            .verdict = CheckVerdict::Skip,
            .code = "skipped",
            .cause = cause};
}

// Absent or unanswering readers are tested before exclusive use, so a reader with both bits fails
// as "unavailable". ATR facts appear only when a card is present.
DiagnosisCheck ReaderCheck(const ReaderSeen& reader) {
    DiagnosisCheck check{.key = "reader", .title = "Reader " + reader.name};
    check.facts["name"] = reader.name;
    check.facts["state"] = StateWords(reader.state);
    if (reader.state & SCARD_STATE_PRESENT) {
        check.facts["atr"] = BytesToHex(reader.atr);
        check.facts["varolancard"] = IsVarolanCardAtr(reader.atr);
    }
    if (reader.state & (SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN)) {
        check.verdict = CheckVerdict::Fail;
        check.code = "unavailable";
        check.cause = "the reader does not answer";
        check.next = "Unplug the card reader and plug it in again.";
    } else if (reader.state & SCARD_STATE_EXCLUSIVE) {
        check.verdict = CheckVerdict::Fail;
        check.code = "held-exclusively";
        check.cause = "another program holds the reader exclusively (sharing violation)";
        check.next = "Close the other program that uses the card reader.";
    } else {
        check.verdict = CheckVerdict::Pass;
        check.code = "ok";
        check.cause = !(reader.state & SCARD_STATE_PRESENT) ? "no card in the reader"
                      : IsVarolanCardAtr(reader.atr)        ? "a VarolanCard is in the reader"
                                                            : "a card is in the reader";
    }
    return check;
}

// With a chosen reader set, only that reader is considered. The first VarolanCard found passes at
// once, even when a non-VarolanCard sits in an earlier reader. Otherwise the first other card
// present names the failure.
DiagnosisCheck CardCheck(const std::vector<ReaderSeen>& readers, const std::string& selected) {
    DiagnosisCheck check{.key = "card", .title = "VarolanCard"};
    const ReaderSeen* other = nullptr;
    for (const ReaderSeen& reader : readers) {
        if (!selected.empty() && reader.name != selected)
            continue;
        if (!(reader.state & SCARD_STATE_PRESENT))
            continue;
        if (IsVarolanCardAtr(reader.atr)) {
            check.verdict = CheckVerdict::Pass;
            check.code = "ok";
            check.cause = "a VarolanCard is in " + reader.name;
            check.facts["reader"] = reader.name;
            check.facts["atr"] = BytesToHex(reader.atr);
            return check;
        }
        if (!other)
            other = &reader;
    }
    check.verdict = CheckVerdict::Fail;
    if (other) {
        check.code = "not-varolancard";
        check.cause = "the card in " + other->name + " is not a VarolanCard (its ATR " +
                      BytesToHex(other->atr) + " does not begin 3B B2 11)";
        check.next = "Insert your VarolanCard instead of this card.";
        check.facts["reader"] = other->name;
        check.facts["atr"] = BytesToHex(other->atr);
    } else {
        check.code = "no-card";
        check.cause = selected.empty() ? "no card is in any reader"
                                       : "no card is in the chosen reader " + selected;
        check.next = "Insert your VarolanCard into the card reader.";
    }
    return check;
}

}  // namespace

// An empty variable counts as unset, so the default path applies.
std::string PcscSocketPath() {
    const char* configured = std::getenv("PCSCLITE_CSOCK_NAME");
    return configured && *configured ? configured : "/run/pcscd/pcscd.comm";
}

// Anything shorter than three bytes is false. The bytes are compared raw, not as hex text.
bool IsVarolanCardAtr(const std::string& atr) {
    return atr.size() >= 3 && atr.compare(0, 3, "\x3B\xB2\x11") == 0;
}

std::vector<DiagnosisCheck> CheckSmartCard(const SmartCardCheckInputs& inputs) {
    std::vector<DiagnosisCheck> checks;
    SCARDCONTEXT context = 0;
    const LONG established = inputs.api.EstablishContext(SCARD_SCOPE_SYSTEM, context);
    checks.push_back(ServiceCheck(inputs, established));
    // The skipped checks keep the "readers" and "card" keys in the report. No context exists to
    // release, and the chosen-reader check is not made.
    if (established != SCARD_S_SUCCESS) {
        checks.push_back(
            Skipped("readers", "Card readers", "the smart card service is not available"));
        checks.push_back(Skipped("card", "VarolanCard", "the smart card service is not available"));
        return checks;
    }

    DiagnosisCheck list{.key = "readers", .title = "Card readers"};
    DWORD size = 0;
    // The first call, with a null buffer, only reports the size. The second fills the buffer and
    // may shrink size, so the resize never grows past the allocation.
    LONG rv = inputs.api.ListReaders(context, nullptr, size);
    std::string buffer;
    if (rv == SCARD_S_SUCCESS) {
        buffer.assign(size, '\0');
        rv = inputs.api.ListReaders(context, buffer.data(), size);
        buffer.resize(std::min<size_t>(size, buffer.size()));
    }
    std::vector<ReaderSeen> readers;
    // A failed list call parses as empty, so no readers and an empty "readers" fact follow.
    for (const std::string& name : SplitReaderNames(rv == SCARD_S_SUCCESS ? buffer : ""))
        readers.push_back({name});
    list.facts["readers"] = nlohmann::json::array();
    for (const ReaderSeen& reader : readers)
        list.facts["readers"].push_back(reader.name);
    if (rv == SCARD_S_SUCCESS && !readers.empty()) {
        list.verdict = CheckVerdict::Pass;
        list.code = "ok";
        list.cause =
            std::to_string(readers.size()) + (readers.size() == 1 ? " reader" : " readers");
    } else {
        list.verdict = CheckVerdict::Fail;
        // A successful but empty list and SCARD_E_NO_READERS_AVAILABLE both mean "no-reader".
        // Every other result is an "error".
        if (rv == SCARD_S_SUCCESS || rv == SCARD_E_NO_READERS_AVAILABLE) {
            list.code = "no-reader";
            list.cause = "no card reader is connected";
            list.next =
                "Plug in the card reader; if it is plugged in, unplug it and plug it in again "
                "(its driver, for example libccid, must be installed).";
        } else {
            list.code = "error";
            list.cause = "the reader list failed: " + PcscResultName(rv);
            list.next = "Restart pcscd (sudo systemctl restart pcscd) and try again.";
        }
    }
    checks.push_back(list);

    if (!readers.empty()) {
        // szReader points into readers[i].name, so readers must not be resized while states is in
        // use. SCARD_STATE_UNAWARE makes the call report the current state at once.
        std::vector<SCARD_READERSTATE> states(readers.size());
        for (size_t i = 0; i < readers.size(); ++i) {
            states[i] = {};
            states[i].szReader = readers[i].name.c_str();
            states[i].dwCurrentState = SCARD_STATE_UNAWARE;
        }
        // A zero time-out only reads the states (SCARD_E_TIMEOUT when nothing changed, which
        // cannot happen from UNAWARE, but is no failure either).
        rv = inputs.api.GetStatusChange(context, 0, states.data(),
                                        static_cast<DWORD>(states.size()));
        for (size_t i = 0; i < readers.size(); ++i) {
            // Any other result marks every reader SCARD_STATE_UNKNOWN, which ReaderCheck reports
            // as "unavailable".
            if (rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT) {
                readers[i].state = states[i].dwEventState;
                // cbAtr is capped at the array's size before copying.
                readers[i].atr.assign(reinterpret_cast<const char*>(states[i].rgbAtr),
                                      std::min<DWORD>(states[i].cbAtr, sizeof states[i].rgbAtr));
            } else {
                readers[i].state = SCARD_STATE_UNKNOWN;
            }
            checks.push_back(ReaderCheck(readers[i]));
        }
    }
    // Released here, because the checks below need no further PC/SC calls.
    inputs.api.ReleaseContext(context);

    // The chosen-reader check runs only when one is configured. When that reader is absent, the
    // card check is skipped instead of searching other readers.
    if (!inputs.selectedReader.empty()) {
        DiagnosisCheck selected{.key = "selected-reader", .title = "Chosen reader"};
        selected.facts["name"] = inputs.selectedReader;
        const bool present = std::any_of(readers.begin(), readers.end(), [&](const ReaderSeen& r) {
            return r.name == inputs.selectedReader;
        });
        if (present) {
            selected.verdict = CheckVerdict::Pass;
            selected.code = "ok";
            selected.cause = inputs.selectedReader + " is connected";
        } else {
            selected.verdict = CheckVerdict::Fail;
            selected.code = "selected-reader-missing";
            selected.cause = "the chosen reader " + inputs.selectedReader + " is not connected";
            selected.next =
                "Plug in that reader, or choose another one with \"Select Smart Card Reader...\" "
                "in "
                "the agent's menu.";
        }
        checks.push_back(selected);
        if (!present) {
            checks.push_back(Skipped("card", "VarolanCard", "the chosen reader is not connected"));
            return checks;
        }
    }
    // Gives one "card" check in every path that gets this far.
    if (readers.empty())
        checks.push_back(Skipped("card", "VarolanCard", "no card reader is connected"));
    else
        checks.push_back(CardCheck(readers, inputs.selectedReader));
    return checks;
}

}  // namespace varolan
