/*
 * Checks ParseCommandLine's decision for a table of argument lists. Each case puts the program
 * name in front, runs the parser with string streams standing in for standard output and standard
 * error, and compares the chosen action, the exit status, the json flag and the first line written
 * to each stream. A refusal exits with status 2 and writes one line naming the problem, followed
 * by the usage, to standard error. Toolkit options such as "-platform offscreen" and "-reverse"
 * pass through, so the agent still starts or a later answer still decides.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "runtime/Version.h"

using namespace varolan;

namespace {

using Action = CommandLineChoice::Action;
// The expected first output line for --version is built from kProgramVersion, so the case needs no
// change when the version moves.
const std::string kVersionLine = std::string("varolancard-utility ") + kProgramVersion;
// This line comes first on standard output for --help and -h, and second on standard error after
// every refusal.
const std::string kUsage = "Usage: varolancard-utility [--help] [--version] [--diagnose [--json]]";

}  // namespace

// "--" ends option parsing, so "--version" after it is refused as an argument, while "--" alone
// still starts the agent.
TEST(CommandLine, EachArgumentIsAnsweredRefusedOrLeftToTheToolkit) {
    struct Case {
        std::vector<const char*> args;
        Action action;
        int status;
        bool json;
        std::string out;  // first line of standard output; empty: none
        std::string err;  // first line of standard error; empty: none
    } cases[] = {
        {{}, Action::StartAgent, 0, false, "", ""},
        {{"--version"}, Action::Exit, 0, false, kVersionLine, ""},
        {{"--help"}, Action::Exit, 0, false, kUsage, ""},
        {{"-h"}, Action::Exit, 0, false, kUsage, ""},
        {{"--diagnose"}, Action::Diagnose, 0, false, "", ""},
        {{"--diagnose", "--json"}, Action::Diagnose, 0, true, "", ""},
        {{"--json", "--diagnose"}, Action::Diagnose, 0, true, "", ""},
        // The toolkit's own options go through untouched, with their values.
        {{"-platform", "offscreen"}, Action::StartAgent, 0, false, "", ""},
        {{"--platform", "offscreen", "-reverse"}, Action::StartAgent, 0, false, "", ""},
        {{"-platform", "offscreen", "--version"}, Action::Exit, 0, false, kVersionLine, ""},
        {{"-platform", "offscreen", "--diagnose"}, Action::Diagnose, 0, false, "", ""},
        // Refused, with one line naming what and the usage; nothing starts.
        {{"--foo"}, Action::Exit, 2, false, "", "varolancard-utility: unknown option '--foo'"},
        {{"--verison"},
         Action::Exit,
         2,
         false,
         "",
         "varolancard-utility: unknown option '--verison'"},
        {{"-x"}, Action::Exit, 2, false, "", "varolancard-utility: unknown option '-x'"},
        {{"card.txt"},
         Action::Exit,
         2,
         false,
         "",
         "varolancard-utility: unexpected argument 'card.txt'"},
        {{"--", "--version"},
         Action::Exit,
         2,
         false,
         "",
         "varolancard-utility: unexpected argument '--version'"},
        {{"--"}, Action::StartAgent, 0, false, "", ""},
        {{"--json"},
         Action::Exit,
         2,
         false,
         "",
         "varolancard-utility: option '--json' needs '--diagnose'"},
        {{"-platform"},
         Action::Exit,
         2,
         false,
         "",
         "varolancard-utility: option '-platform' needs a value"},
        // The first refusal or answer decides.
        {{"--foo", "--help"},
         Action::Exit,
         2,
         false,
         "",
         "varolancard-utility: unknown option '--foo'"},
        {{"--diagnose", "--foo"},
         Action::Exit,
         2,
         false,
         "",
         "varolancard-utility: unknown option '--foo'"},
    };
    for (const Case& c : cases) {
        // argv[0] is the program name, so the parser sees the case's arguments from index 1 on;
        // for example, {"--json", "--diagnose"} becomes three entries.
        std::vector<const char*> argv{"varolancard-utility"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::ostringstream out;
        std::ostringstream err;
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandLineChoice choice =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
        EXPECT_EQ(choice.action, c.action);
        EXPECT_EQ(choice.status, c.status);
        EXPECT_EQ(choice.json, c.json);
        const std::string outText = out.str();
        const std::string errText = err.str();
        // If there is no newline, find returns npos and substr keeps the whole text; an empty
        // stream gives "", which matches the cases that expect no output.
        EXPECT_EQ(outText.substr(0, outText.find('\n')), c.out);
        EXPECT_EQ(errText.substr(0, errText.find('\n')), c.err);
        if (!c.err.empty()) {  // the usage follows the line that names the refusal
            // Comparing the whole stream proves that exactly these two lines were written and
            // nothing more.
            EXPECT_EQ(errText, c.err + "\n" + kUsage + "\n");
        }
    }
}
