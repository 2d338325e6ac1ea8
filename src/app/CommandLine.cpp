#include "app/CommandLine.h"

#include <string>

#include "runtime/Version.h"

namespace varolan {

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == "--version") {
            out << "varolancard-utility " << kProgramVersion << "\n";
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            out << "Usage: varolancard-utility [--help] [--version]\n"
                   "The VarolanCard desktop agent: watches the card reader, connects the\n"
                   "VarolanCard to the lockbox service and opens its web application.\n"
                   "\n"
                   "  -h, --help     print this text and exit\n"
                   "      --version  print the version and exit\n";
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace varolan
