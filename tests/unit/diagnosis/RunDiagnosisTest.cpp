// The whole diagnosis over the seams: every group of checks in its place, and a report in time
// even when the smart card service never answers (a frozen pcscd blocks every call).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/diagnosis/RunDiagnosis.h"
#include "support/FakePcscApi.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace std::chrono;

namespace {

// A service whose first call never returns until the test lets it.
class FrozenPcscApi : public PcscApi {
  public:
    LONG EstablishContext(DWORD, SCARDCONTEXT&) override {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FReleased; });
        FReturned = true;
        FChanged.notify_all();
        return SCARD_E_NO_SERVICE;
    }
    LONG ReleaseContext(SCARDCONTEXT) override { return SCARD_E_NO_SERVICE; }
    LONG IsValidContext(SCARDCONTEXT) override { return SCARD_E_NO_SERVICE; }
    LONG ListReaders(SCARDCONTEXT, char*, DWORD&) override { return SCARD_E_NO_SERVICE; }
    LONG GetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD) override {
        return SCARD_E_NO_SERVICE;
    }
    LONG Cancel(SCARDCONTEXT) override { return SCARD_E_NO_SERVICE; }
    LONG Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE&, DWORD&) override {
        return SCARD_E_NO_SERVICE;
    }
    LONG Disconnect(SCARDHANDLE, DWORD) override { return SCARD_E_NO_SERVICE; }
    LONG Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD&) override { return SCARD_E_NO_SERVICE; }
    LONG Status(SCARDHANDLE, DWORD&, DWORD&, unsigned char*, DWORD&) override {
        return SCARD_E_NO_SERVICE;
    }
    LONG GetAttrib(SCARDHANDLE, DWORD, unsigned char*, DWORD&) override {
        return SCARD_E_NO_SERVICE;
    }
    LONG Transmit(SCARDHANDLE, const SCARD_IO_REQUEST&, const unsigned char*, DWORD, unsigned char*,
                  DWORD&) override {
        return SCARD_E_NO_SERVICE;
    }

    // Lets the blocked call return and waits until it has.
    void ReleaseAndWait() {
        std::unique_lock<std::mutex> lock(FLock);
        FReleased = true;
        FChanged.notify_all();
        FChanged.wait_for(lock, 5s, [this] { return FReturned; });
    }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
    bool FReturned = false;
};

// A deployment whose one server refuses at once (nothing listens on port 9).
DeploymentValues ClosedDeployment() {
    DeploymentValues deployment = DefaultDeployment();
    deployment.serverURL = "http://127.0.0.1:9/lbs";
    deployment.failOverDefaults = {};
    return deployment;
}

std::vector<std::string> Keys(const DiagnosisReport& report) {
    std::vector<std::string> keys;
    for (const DiagnosisCheck& check : report.checks) {
        if (keys.empty() || keys.back() != check.key)
            keys.push_back(check.key);
    }
    return keys;
}

TEST(RunDiagnosis, EveryGroupReportsInItsPlace) {
    test::TempDir documents;
    test::FakePlatform platform;
    platform.documents = documents.path();
    test::FakePcscApi pcsc;
    pcsc.AddReader("Reader A");
    const DiagnosisReport report =
        RunDiagnosis({.pcsc = pcsc, .platform = platform, .deployment = ClosedDeployment()});
    EXPECT_FALSE(report.incomplete);
    EXPECT_EQ(Keys(report),
              (std::vector<std::string>{"smartcard-service", "readers", "reader", "card", "ca-file",
                                        "server", "agent", "local-server", "browser",
                                        "browser-extensions", "browser-policy", "settings"}));
    EXPECT_FALSE(report.Passed());  // no card, and the server refuses
}

TEST(RunDiagnosis, AFrozenSmartCardServiceStillGivesAReportInTime) {
    // The call left behind keeps using these: they live as long as the process.
    static FrozenPcscApi pcsc;
    static test::FakePlatform platform;
    static test::TempDir documents;
    platform.documents = documents.path();

    const auto start = steady_clock::now();
    const DiagnosisReport report = RunDiagnosis(
        {.pcsc = pcsc, .platform = platform, .deployment = ClosedDeployment(), .budget = 3s});
    const auto took = steady_clock::now() - start;
    pcsc.ReleaseAndWait();

    EXPECT_LT(took, 3s);
    EXPECT_GE(took, 1900ms);  // the smart card group was waited for until the limit
    EXPECT_TRUE(report.incomplete);
    ASSERT_FALSE(report.checks.empty());
    const DiagnosisCheck& first = report.checks.front();
    EXPECT_EQ(first.key, "diagnosis");
    EXPECT_EQ(first.code, "timeout");
    EXPECT_EQ(first.verdict, CheckVerdict::Fail);
    EXPECT_NE(first.cause.find("smart card"), std::string::npos) << first.cause;
    // The other groups still report.
    const std::vector<std::string> keys = Keys(report);
    for (const char* key : {"server", "agent", "browser", "settings"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

}  // namespace
