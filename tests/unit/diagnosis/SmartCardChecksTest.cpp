// The smart card checks over the fake PC/SC: the service's answers that this machine's pcscd
// cannot give (an access-policy refusal, a library of another version) and reader states it
// cannot make (a mute card).
#include <gtest/gtest.h>

#include "app/diagnosis/SmartCardChecks.h"
#include "support/FakeCard.h"
#include "support/FakePcscApi.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// Returns the first check with the key, or nullptr if there is none.
const DiagnosisCheck* Find(const std::vector<DiagnosisCheck>& checks, const std::string& key) {
    for (const DiagnosisCheck& check : checks) {
        if (check.key == key)
            return &check;
    }
    return nullptr;
}

std::vector<DiagnosisCheck> Check(FakePcscApi& api, const std::string& selected = "") {
    // The socket and daemon paths point to files that do not exist, so only the fake API answers;
    // an empty selection means no reader is chosen.
    return CheckSmartCard({.api = api,
                           .selectedReader = selected,
                           .socketPath = "/nonexistent/pcscd.comm",
                           .daemonPath = "/nonexistent/pcscd"});
}

// Each failure of EstablishContext maps to a code and cause words: two failures both read as
// "not-running", and a code with no mapping becomes "error" with its hex value in the cause.
TEST(SmartCardChecks, EachRefusalOfTheServiceIsNamed) {
    struct Case {
        LONG code;
        const char* expected;
        const char* causeWords;
    } cases[] = {
        {SCARD_W_SECURITY_VIOLATION, "policy-refused", "access policy"},
        {SCARD_E_SERVICE_STOPPED, "version-mismatch", "different versions"},
        {SCARD_E_NO_SERVICE, "not-running", "not running"},
        {SCARD_F_COMM_ERROR, "not-running", "not running"},
        {SCARD_E_NO_MEMORY, "error", "0x80100006"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FakePcscApi api;
        api.AddReader("Reader A");
        // A reader exists, but the first PC/SC call fails, so the service check itself must fail.
        api.FailEstablishContext(c.code);
        const std::vector<DiagnosisCheck> checks = Check(api);
        const DiagnosisCheck* service = Find(checks, "smartcard-service");
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->verdict, CheckVerdict::Fail);
        EXPECT_EQ(service->code, c.expected);
        EXPECT_NE(service->cause.find(c.causeWords), std::string::npos) << service->cause;
        EXPECT_FALSE(service->next.empty());
        // The test expects the daemon version to be reported as unknown when the context fails.
        EXPECT_EQ(service->facts["daemon-version"], "unknown");
        // Nothing below the service is judged without it.
        EXPECT_EQ(Find(checks, "readers")->verdict, CheckVerdict::Skip);
        EXPECT_EQ(Find(checks, "card")->verdict, CheckVerdict::Skip);
    }
}

TEST(SmartCardChecks, ReaderStatesAndTheCardInThem) {
    FakePcscApi api;
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    // The two cards differ only in their ATRs; with no reader selected, the card check settles on
    // Reader B, the only one the test expects to be recognised.
    api.Insert("Reader A", std::make_shared<ScriptedCard>(Bytes("\x3B\x02\x14\x50", 4)));
    api.Insert("Reader B", std::make_shared<ScriptedCard>(Bytes("\x3B\xB2\x11\x00\x10\x80", 6)));
    std::vector<DiagnosisCheck> checks = Check(api);
    EXPECT_EQ(Find(checks, "readers")->facts["readers"], (nlohmann::json{"Reader A", "Reader B"}));
    EXPECT_EQ(Find(checks, "card")->code, "ok");
    EXPECT_EQ(Find(checks, "card")->facts["reader"], "Reader B");

    // The chosen reader decides which card counts.
    checks = Check(api, "Reader A");
    EXPECT_EQ(Find(checks, "selected-reader")->code, "ok");
    EXPECT_EQ(Find(checks, "card")->code, "not-varolancard");
    EXPECT_NE(Find(checks, "card")->cause.find("3B021450"), std::string::npos);

    // A selected reader that is not present fails its own check, and the card check is then
    // skipped.
    checks = Check(api, "Reader C");
    EXPECT_EQ(Find(checks, "selected-reader")->verdict, CheckVerdict::Fail);
    EXPECT_EQ(Find(checks, "selected-reader")->code, "selected-reader-missing");
    EXPECT_EQ(Find(checks, "card")->verdict, CheckVerdict::Skip);

    // A mute card is in, but it is no VarolanCard anyone can use.
    api.Pull("Reader B");
    api.SetMute("Reader A", true);
    checks = Check(api);
    EXPECT_EQ(Find(checks, "card")->verdict, CheckVerdict::Fail);
    int readers = 0;
    for (const DiagnosisCheck& check : checks) {
        if (check.key != "reader")
            continue;
        ++readers;
        // The state fact is dumped to JSON text so that the word search works whatever shape the
        // fact takes.
        const std::string state = check.facts["state"].dump();
        if (check.facts["name"] == "Reader A")
            EXPECT_NE(state.find("mute"), std::string::npos) << state;
        else
            EXPECT_NE(state.find("empty"), std::string::npos) << state;
    }
    // There is one "reader" check for each reader the API lists.
    EXPECT_EQ(readers, 2);
}

TEST(SmartCardChecks, NoReaderAtAll) {
    FakePcscApi api;
    const std::vector<DiagnosisCheck> checks = Check(api);
    // Having no reader is not a service fault: the service check still passes, while the readers
    // check reports no-reader.
    EXPECT_EQ(Find(checks, "smartcard-service")->code, "ok");
    EXPECT_EQ(Find(checks, "readers")->code, "no-reader");
    EXPECT_EQ(Find(checks, "card")->verdict, CheckVerdict::Skip);
}

TEST(SmartCardChecks, VarolanCardAtrs) {
    // These cases show that a match needs the first three bytes of the first case, that later
    // bytes do not matter, and that anything shorter or different in the third byte is rejected.
    EXPECT_TRUE(IsVarolanCardAtr(Bytes("\x3B\xB2\x11\x00\x10\x80\x00\x01", 8)));
    EXPECT_TRUE(IsVarolanCardAtr(Bytes("\x3B\xB2\x11", 3)));
    EXPECT_FALSE(IsVarolanCardAtr(Bytes("\x3B\xB2", 2)));
    EXPECT_FALSE(IsVarolanCardAtr(Bytes("\x3B\xB2\x12\x00", 4)));
    EXPECT_FALSE(IsVarolanCardAtr(""));
}

}  // namespace
