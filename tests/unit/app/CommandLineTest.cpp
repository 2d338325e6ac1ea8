#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "runtime/Version.h"

using namespace varolan;

TEST(CommandLine, HelpAndVersionAnswerAndEndEverythingElseStarts) {
    struct Case {
        std::vector<const char*> args;
        std::optional<int> status;
        std::string firstLine;  // of the output; empty: no output
    } cases[] = {
        {{}, std::nullopt, ""},
        {{"--version"}, 0, std::string("varolancard-utility ") + kProgramVersion},
        {{"--help"}, 0, "Usage: varolancard-utility [--help] [--version]"},
        {{"-h"}, 0, "Usage: varolancard-utility [--help] [--version]"},
        // The toolkit's own options go through untouched.
        {{"-platform", "offscreen"}, std::nullopt, ""},
        {{"-platform", "offscreen", "--version"},
         0,
         std::string("varolancard-utility ") + kProgramVersion},
        // After "--" nothing is an option.
        {{"--", "--version"}, std::nullopt, ""},
        {{"--versions"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"varolancard-utility"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::ostringstream out;
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(AnswerCommandLine(static_cast<int>(argv.size()), argv.data(), out), c.status);
        const std::string text = out.str();
        EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
    }
}
