// The check against the simulated update host over HTTPS with the test CA.
#include <thread>
#include "UpdateSimFixture.h"

#include "server/HttpClient.h"
#include "update/TCheckForUpdateThread.h"
#include "update/UpdateCheckThreads.h"

namespace varolan::test {
namespace {

// One Windows and one Linux offer. The cases below expect the Linux offer to be chosen, with its
// mandatory "TRUE" read as true and its sha256 returned in lower case.
const std::string kOffer =
    "<updates><MSWindows><o><target mandatory=\"false\" string=\"1\"/><version string=\"9.9\"/>"
    "<file filesize=\"5\" url=\"https://x/win.exe\" filename=\"win.exe\"/></o></MSWindows>"
    "<Linux><o><target mandatory=\"TRUE\" string=\"4.0.0\"/><version string=\"4.1.0\"/>"
    "<file filesize=\"2048\" url=\"https://x/agent.deb\" filename=\"agent.deb\" "
    "sha256=\"00FF\"/></o></Linux></updates>";

class CheckTest : public UpdateSimFixture {};

// Each case gives the host a manifest, or an empty one plus a 404 fault, runs one silent check,
// and compares the lines it queued and the record it returned. For an error, the queued line
// carries the "Update check failed. " prefix and TUpdateInfo::error carries the "try later" one,
// each followed by the same reason.
TEST_F(CheckTest, OutcomesOverHttps) {
    const std::string failed = "Update check failed. ";
    const std::string later = "Unable to update right now. Please try later. ";
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // none: the host answers 404
        std::vector<std::string> lines;       // posted after "Checking ..."
        std::string error;                    // TUpdateInfo::error
        bool available;
    } cases[] = {
        {"offer for this platform", kOffer, {"S|There is a new version avaialble.|1|1"}, "", true},
        {"latest", "<u><Linux/></u>", {"S|You have the latest version.|1|1"}, "", false},
        {"only Windows offers",
         "<u><MSWindows/></u>",
         {"S|No updates for this platform.|1|1"},
         "",
         false},
        {"not well-formed",
         "<u><Linux>",
         {"E|" + failed + "Start-end tags mismatch at offset 9|0|0|1|1"},
         later + "Start-end tags mismatch at offset 9",
         false},
        {"no manifest",
         std::nullopt,
         {"E|" + failed + "HTTP/1.1 404 Not Found|0|0|1|1"},
         later + "HTTP/1.1 404 Not Found",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->State().Updates().SetManifest(c.manifest.value_or(""));
        if (!c.manifest) {
            sim->State().SetFault({sim::FaultKind::HttpError, 404, 0, 1});
        }
        TCheckForUpdateThread check(settings.check, true);
        // Advancing the injected clock before each check gives every case a distinct time, so the
        // equality with clock.Now() shows that the check stamps this clock.
        clock.Advance(60000);
        TUpdateInfo info = check.Execute();
        std::vector<std::string> expected{"S|Checking for VarolanCard Utility updates...|1|1"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(TakeQueueLines(), expected);
        EXPECT_EQ(info.error, c.error);
        EXPECT_EQ(info.updateAvailabe, c.available);
        // Silent because the check was built with true; the flag carries into the result whatever
        // the outcome.
        EXPECT_TRUE(info.silent);
        EXPECT_EQ(info.lastUpdateCheck, clock.Now());
    }
    // This runs after every case, so it needs only one request to that path; the first request
    // shows the listener, target and user agent the check uses.
    const auto requests = sim->State().RequestsTo("/updates/davezeziza.xml");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].listener, "https");
    EXPECT_EQ(requests[0].target, "/updates/davezeziza.xml");
    EXPECT_EQ(requests[0].userAgent, "Varolan Card Utility 4.0.20");
}

TEST_F(CheckTest, FoundOfferFillsTheRecord) {
    // Whitespace and newlines around the manifest must not stop it from being parsed.
    sim->State().Updates().SetManifest("\n  " + kOffer + "  \n");
    TUpdateInfo info = TCheckForUpdateThread(settings.check, false).Execute();
    EXPECT_TRUE(info.updateAvailabe);
    // Built with false, so the result is not silent.
    EXPECT_FALSE(info.silent);
    EXPECT_TRUE(info.mandatory);
    EXPECT_EQ(info.url, "https://x/agent.deb");
    EXPECT_EQ(info.filename, "agent.deb");
    EXPECT_EQ(info.fileSize, 2048);
    EXPECT_EQ(info.newVersion, "4.1.0");
    EXPECT_EQ(info.sha256, "00ff");
}

TEST_F(CheckTest, TransportFailures) {
    // Read time-out: the host accepts and then says nothing.
    settings.check.readTimeoutMs = 1000;
    sim->State().Updates().SetManifest(kOffer);
    sim->State().SetFault({sim::FaultKind::Stall, 500, 4000, 1});
    TUpdateInfo info = TCheckForUpdateThread(settings.check, true).Execute();
    // The user sees the message about the web server, while the queued error names the read
    // time-out itself.
    EXPECT_EQ(info.error,
              "The web server failed to respond in time. Please check your Internet "
              "service and try again later.");
    EXPECT_EQ(TakeQueuedErrors(), std::vector<std::string>{"Update check failed. Read timeout."});
    // The short time-out was for that case only: a loaded machine (sanitizers) may take longer
    // than a second over the handshakes below.
    settings.check.readTimeoutMs = UpdateCheckSettings{}.readTimeoutMs;

    // A certificate from an untrusted root.
    sim->SetCertificate("untrusted");
    info = TCheckForUpdateThread(settings.check, true).Execute();
    // rfind with position 0 matches only at the start, so this checks that the error begins with
    // the "try later" text, whatever reason follows.
    EXPECT_EQ(info.error.rfind("Unable to update right now. Please try later. ", 0), 0u)
        << info.error;
    EXPECT_FALSE(info.updateAvailabe);
    // Restored before the next case so that only one certificate change is in effect at a time.
    sim->SetCertificate("localhost");

    // Three intermediate CAs below the trusted root: the update check's own client accepts
    // them; the service's transport, which allows two, does not.
    ASSERT_TRUE(sim->SetCertificate("deepchain"));
    info = TCheckForUpdateThread(settings.check, true).Execute();
    EXPECT_TRUE(info.error.empty()) << info.error;
    EXPECT_TRUE(info.updateAvailabe);
    HttpClient transport;
    transport.SetCAFile(settings.check.caFile);
    HttpRequest request;
    request.url = settings.check.updateHost + "/updates/davezeziza.xml";
    EXPECT_FALSE(transport.Perform(request).ok);
    sim->SetCertificate("localhost");
    // Drains what the checks above queued, so none of it is left over for the plain-HTTP case.
    TakeQueuedRecords();

    // A plain-HTTP update host is not asked at all.
    size_t before = sim->State().RequestsTo("/updates/davezeziza.xml").size();
    // The host becomes the simulator's plain-HTTP URL. The request count below must not change,
    // which shows the check refuses the address before it connects.
    settings.check.updateHost = sim->HttpURL("");
    info = TCheckForUpdateThread(settings.check, true).Execute();
    EXPECT_NE(info.error.find("not an https:// address"), std::string::npos);
    EXPECT_EQ(sim->State().RequestsTo("/updates/davezeziza.xml").size(), before);
}

// Results of the check threads, waiting up to 10 s for count of them; other records dropped.
std::vector<TUpdateInfo> WaitForResults(size_t count) {
    std::vector<TUpdateInfo> results;
    // Each pass takes every queued record and keeps only the TUpdateInfo ones, so a single batch
    // can push the result past count. The loop sleeps 10 ms even after the last batch, and on
    // time-out it returns fewer than count.
    for (int i = 0; i < 1000 && results.size() < count; ++i) {
        for (QueueRecord& record : TakeQueuedRecords()) {
            if (auto* info = std::get_if<TUpdateInfo>(&record))
                results.push_back(*info);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return results;
}

TEST_F(CheckTest, SeveralChecksAtOnceEachQueueOneResult) {
    sim->State().Updates().SetManifest(kOffer);
    UpdateCheckThreads checks;
    // i % 2 == 0 makes checks 0 and 2 silent, which is why the count below is two.
    for (int i = 0; i < 4; ++i)
        checks.Start(settings.check, i % 2 == 0);
    std::vector<TUpdateInfo> results = WaitForResults(4);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const TUpdateInfo& r) { return r.silent; }),
              2);
    for (const TUpdateInfo& r : results)
        EXPECT_EQ(r.newVersion, "4.1.0");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the threads return
    // Running reaches zero only once each thread has returned, which the sleep above allows for.
    EXPECT_EQ(checks.Running(), 0u);
    checks.Start(settings.check, true);  // reaps the four finished ones
    // Started counts every check this object began, the four reaped ones included.
    EXPECT_EQ(checks.Started(), 5u);
    EXPECT_EQ(WaitForResults(1).size(), 1u);
    // One request per check: the four concurrent ones and the fifth.
    EXPECT_EQ(sim->State().RequestsTo("/updates/davezeziza.xml").size(), 5u);
}

TEST_F(CheckTest, ShutDownStopsARunningCheck) {
    sim->State().Updates().SetManifest(kOffer);
    sim->State().SetFault({sim::FaultKind::Stall, 500, 20000, 1});
    auto checks = std::make_unique<UpdateCheckThreads>();
    checks->Start(settings.check, true);
    // Polls for up to 5 s until the request reaches the host, so the check is inside the stalled
    // exchange when it is stopped.
    for (int i = 0; i < 500 && sim->State().RequestsTo("/updates/davezeziza.xml").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto begin = std::chrono::steady_clock::now();
    checks.reset();  // stops and joins
    auto took = std::chrono::steady_clock::now() - begin;
    // Stopping has to cut the stalled exchange short rather than wait it out; 5 s is the bound
    // allowed.
    EXPECT_LT(took, std::chrono::seconds(5));
    // A stopped check queues no result.
    for (const std::string& line : TakeQueueLines())
        EXPECT_EQ(line.rfind("update|", 0), std::string::npos) << line;
}

}  // namespace
}  // namespace varolan::test
