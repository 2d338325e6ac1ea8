/*
 * Walks the arguments once, left to right, and turns them into one choice: start the agent, exit
 * with a status, or run the diagnosis. --version and --help answer on out at the point where they
 * are met. Any refusal writes the program name, the reason and the usage to err and asks for exit
 * status 2. Toolkit options are recognised by name and skipped, together with their value when
 * they take one.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <string>

#include "runtime/Version.h"

namespace varolan {

namespace {

const char kUsage[] = "Usage: varolancard-utility [--help] [--version] [--diagnose [--json]]\n";

// Options of the toolkit (QGuiApplication, QApplication and its X11 platform), with or without
// a value; each also in the "--name" form the toolkit accepts.
const char* const kToolkitOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
    "display",     "geometry",           "title",         "name",       "qmljsdebugger"};
const char* const kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its one or two leading dashes; empty for no option.
std::string ToolkitName(const std::string& arg) {
    // A lone "-" or any word not starting with a dash gives an empty name, which no list holds.
    if (arg.size() < 2 || arg[0] != '-')
        return {};
    // Example: "--platform" and "-platform" both give "platform".
    return arg.substr(arg[1] == '-' ? 2 : 1);
}

// Exact, case-sensitive match of name against each entry of a toolkit list.
bool Listed(const std::string& name, const auto& list) {
    return std::any_of(std::begin(list), std::end(list),
                       [&name](const char* item) { return name == item; });
}

CommandLineChoice Refuse(std::ostream& err, const std::string& line) {
    err << "varolancard-utility: " << line << "\n" << kUsage;
    return {CommandLineChoice::Action::Exit, 2, false};
}

}  // namespace

CommandLineChoice ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
    bool diagnose = false;
    bool json = false;
    // Order matters: "--help --bogus" prints the help and exits 0, while "--bogus --help" is
    // refused with status 2 before --help is reached.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            out << "varolancard-utility " << kProgramVersion << "\n";
            return {CommandLineChoice::Action::Exit, 0, false};
        }
        if (arg == "--help" || arg == "-h") {
            out << kUsage
                << "The VarolanCard desktop agent: watches the card reader, connects the\n"
                   "VarolanCard to the lockbox service and opens its web application.\n"
                   "Started without options it runs the agent (a graphical session is needed).\n"
                   "\n"
                   "  -h, --help      print this text and exit\n"
                   "      --version   print the version and exit\n"
                   "      --diagnose  check the card reader, the card, the service, the local\n"
                   "                  server, the browser and the settings, and print a report\n"
                   "                  for support (no display needed; exit status 0 when every\n"
                   "                  check passed, 1 otherwise)\n"
                   "      --json      with --diagnose: the report as one JSON object\n";
            return {CommandLineChoice::Action::Exit, 0, false};
        }
        if (arg == "--") {  // ends the options; the agent takes no arguments after it either
            // Example: "-- foo" is refused naming foo; a trailing "--" just ends the loop.
            if (i + 1 < argc)
                return Refuse(err, "unexpected argument '" + std::string(argv[i + 1]) + "'");
            break;
        }
        if (arg == "--diagnose") {
            diagnose = true;
            continue;
        }
        if (arg == "--json") {
            json = true;
            continue;
        }
        const std::string toolkit = ToolkitName(arg);
        if (Listed(toolkit, kToolkitFlags))
            continue;
        // Example: "-platform xcb" skips both words; "-platform" as the last argument has no value
        // and is refused.
        if (Listed(toolkit, kToolkitOptionsWithValue)) {
            if (i + 1 >= argc)
                return Refuse(err, "option '" + arg + "' needs a value");
            ++i;
            continue;
        }
        // What is left: a dash-led word is an unknown option, anything else (a lone "-" included)
        // is an unexpected argument.
        if (arg.size() > 1 && arg[0] == '-')
            return Refuse(err, "unknown option '" + arg + "'");
        return Refuse(err, "unexpected argument '" + arg + "'");
    }
    // Checked after the loop, so "--json --diagnose" is accepted in either order.
    if (json && !diagnose)
        return Refuse(err, "option '--json' needs '--diagnose'");
    if (diagnose)
        return {CommandLineChoice::Action::Diagnose, 0, json};
    // Defaults: start the agent, status 0, no JSON.
    return {};
}

}  // namespace varolan
