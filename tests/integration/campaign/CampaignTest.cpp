// Small campaigns on the real stack (scripts/campaign: pcscd with vpcd, two virtual cards, the
// service simulator over HTTPS, the built agent on Xvfb or offscreen) with fixed seeds. Which
// events hit which moment varies with timing, so only the invariants are asserted: no card holds
// content that was never queued for it, no card answered another card's commands, no transaction
// reported completed lacks its files, no exit hung, no title-bar close went unanswered, a card
// left in the reader has its card session, no error box after pulls and pushes that end with the
// card in — and enough happened for those to mean something. The script takes the virtual
// reader's machine lock itself; VAROLAN_CAMPAIGN_WM in the environment reaches it.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

struct CampaignRun {
    int status = -1;
    std::string output;
};

// <kinds>: the round kinds (VAROLAN_CAMPAIGN_KINDS); <wm>: a window manager on the display
// (VAROLAN_CAMPAIGN_WM), none when empty.
CampaignRun RunCampaign(int rounds, int seed, const std::string& kinds,
                        const std::string& wm = "") {
    const std::string command =
        (wm.empty() ? std::string() : "VAROLAN_CAMPAIGN_WM='" + wm + "' ") +
        "VAROLAN_CAMPAIGN_KINDS='" + kinds +
        "' VAROLAN_CAMPAIGN_EXITS='shutdown sigterm close menu display-end' " + VAROLAN_SOURCE_DIR +
        "/scripts/campaign " + std::to_string(rounds) + " " + VAROLAN_BINARY_DIR + " " +
        std::to_string(seed) + " 2>&1";
    CampaignRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The number after <label> in the script's summary, or -1 when the line is missing.
long Figure(const std::string& output, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(label + " ?(-?[0-9]+)")))
        return -1;
    return std::stol(m[1]);
}

// The script's own verdict, then the invariants every campaign keeps, each by its figure: no
// card holds another's content or answered another's commands, no failure was reported as
// success, no exit hung or ended with a failure status, no title-bar close was lost, and a card
// left in the reader has its session.
void ExpectInvariants(const CampaignRun& run) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Figure(run.output, "wrong"), 0);
    EXPECT_EQ(Figure(run.output, "commands that reached another card:"), 0);
    EXPECT_EQ(Figure(run.output, "failures reported as success:"), 0);
    EXPECT_EQ(Figure(run.output, "hangs"), 0);
    EXPECT_EQ(Figure(run.output, "exits with a failure status:"), 0);
    EXPECT_EQ(Figure(run.output, "dropped closes:"), 0);
    EXPECT_EQ(Figure(run.output, "rounds that ended with the card in and no session:"), 0);
}

}  // namespace

TEST(CampaignTest, CutsSwapsAndExitsKeepEveryCardsDataItsOwn) {
    // Transactions and renewals only (bursts have a test of their own), so that this seed draws
    // the same events as before.
    const CampaignRun run = RunCampaign(8, 4242, "transaction renewal");
    SCOPED_TRACE(run.output);
    ExpectInvariants(run);
    // Not vacuous: events happened, transactions reached the cards and the service, and the
    // command-log judge recognises a card's own file bytes in its own log.
    EXPECT_GE(Figure(run.output, "rounds \\([0-9]+ without a card session\\),"), 8);
    EXPECT_GT(Figure(run.output, "transactions:"), 0);
    EXPECT_GT(Figure(run.output, "uploads matched to their own card:"), 0);
}

// Bursts of 2 to 10 pulls and pushes of the card in the reader, each gap 0.05-0.7 s, after the
// agent has seen a removal: each burst ends with the card in, so a card session for that card
// must come and no error box may show.
TEST(CampaignTest, BurstsOfPullsAndPushesEndWithTheCardsSessionAndNoErrorBox) {
    const CampaignRun run = RunCampaign(5, 5151, "burst");
    SCOPED_TRACE(run.output);
    ExpectInvariants(run);
    EXPECT_EQ(Figure(run.output, "false pop-ups:"), 0);
    // Not vacuous: five bursts of at least two pulls ran, and each was judged with the agent
    // running (its session looked for, its boxes counted).
    EXPECT_EQ(Figure(run.output, "burst rounds:"), 5);
    EXPECT_GE(Figure(run.output, "pulls in them:"), 10);
    EXPECT_EQ(Figure(run.output, "judged with the agent running:"), 5);
}

// Exit rounds: a transaction, and the agent ended by one of the five exits at a random moment of
// it, of the agent's start or of a new insertion. No exit may hang or be dropped, the cards keep
// only their own data, and every exit request the agent did not refuse ended it. The seed draws
// all five exits, moments from the start and from an insertion among them.
// Without a window manager and with one (openbox): the title-bar close reaches the agent either
// way, and must never be lost.
TEST(CampaignTest, ExitsAtAnyMomentEndTheAgentAndKeepEveryCardsDataItsOwn) {
    const struct {
        const char* wm;
        int rounds;
    } columns[] = {{"", 8}, {"openbox", 6}};
    for (const auto& column : columns) {
        const CampaignRun run = RunCampaign(column.rounds, 7373, "exit", column.wm);
        SCOPED_TRACE(std::string("window manager: ") + column.wm + "\n" + run.output);
        ExpectInvariants(run);
        // Not vacuous: all rounds ran, and each ended the agent unless the agent refused the
        // request.
        EXPECT_EQ(Figure(run.output, "seed [0-9]+:"), column.rounds);
        const long refused = Figure(run.output, "refused exit requests:");
        ASSERT_GE(refused, 0);
        EXPECT_GE(Figure(run.output, "exits:"), column.rounds - refused);
    }
}
