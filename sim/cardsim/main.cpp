// varolan-cardsim: the virtual VarolanCard for tests and the demo.
#include <iostream>
#include <string>
#include <vector>

#include "sim/cardsim/CardRunner.h"
#include "sim/cardsim/ControlClient.h"
#include "sim/cardsim/NewCard.h"

namespace {

// Printed for an empty command line or an unknown command; the exit code below tells a help
// request from a mistake.
const char* kUsage =
    "usage:\n"
    "  varolan-cardsim new --size 2K|16K|32K --serial A123456789 --out card.img\n"
    "        [--issuer-code HEX] [--manufacturer-code HEX] [--attempts 0-8 | --counter HEX]\n"
    "        [--terminated] [--blank] [--seed TEXT] [--read-password HEX] [--force]\n"
    "  varolan-cardsim run --image card.img [--vpcd HOST:PORT] [--control SOCKET] [--pulled]\n"
    "        [--command-log FILE]\n"
    "  varolan-cardsim control SOCKET status|pull|push|pull-after N|read-zone Z A N|...\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = args.front();
    // Drops the subcommand so each runner sees only its own options.
    args.erase(args.begin());
    if (command == "new")
        return varolan::sim::runNewCommand(args);
    if (command == "run")
        return varolan::sim::runRunCommand(args);
    if (command == "control")
        return varolan::sim::runControlCommand(args);
    std::cerr << kUsage;
    // Only "help" and "--help" exit 0; any other unknown command exits 2, like an empty command
    // line.
    return command == "--help" || command == "help" ? 0 : 2;
}
