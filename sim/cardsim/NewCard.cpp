/*
 * Implements the `new` subcommand: it walks the argument list, fills a CardConfig option by
 * option, and requires a serial and an output path. It refuses an existing output file unless
 * --force is given, then builds the card state with makeCardState and writes it with saveImage.
 * Every failure, from a bad option to a failed write, is an exception caught in one place, printed
 * to stderr, and turned into exit code 2; success prints a summary and returns 0.
 */
#include "sim/cardsim/NewCard.h"

#include <filesystem>
#include <iostream>

#include "sim/card/CardFactory.h"
#include "sim/card/CardImage.h"
#include "sim/card/Hex.h"

namespace varolan::sim {
namespace {

// Parses with base 0, so "8", "0x8" and "010" (octal, 8) are all accepted, while trailing text
// such as "3x" fails the used-length check; std::stoi's own exceptions for non-numeric or
// too-large text reach the caller's catch like any other error.
int parseInt(const std::string& text, int low, int high, const std::string& what) {
    size_t used = 0;
    const int value = std::stoi(text, &used, 0);
    if (used != text.size() || value < low || value > high) {
        throw CardConfigError(what + " must be " + std::to_string(low) + " to " +
                              std::to_string(high));
    }
    return value;
}

}  // namespace

int runNewCommand(const std::vector<std::string>& args) {
    CardConfig config;
    std::string out;
    bool force = false;
    bool haveSerial = false;
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& opt = args[i];
            // Takes the next argument as this option's value by advancing the loop index, so the
            // loop's ++i then steps past it; an option at the end of the list throws instead.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw CardConfigError(opt + " needs a value");
                return args[++i];
            };
            if (opt == "--size") {
                const std::string v = value();
                if (!parseCardSize(v, config.size))
                    throw CardConfigError("unknown size " + v);
            } else if (opt == "--serial") {
                config.serial = value();
                haveSerial = true;
            } else if (opt == "--out") {
                out = value();
            } else if (opt == "--issuer-code") {
                config.issuerCode = fromHex(value());
            } else if (opt == "--manufacturer-code" || opt == "--cmc") {
                config.manufacturerCode = fromHex(value());
            } else if (opt == "--attempts") {
                // --attempts and --counter both set accessCounter, so whichever comes later on the
                // command line wins.
                config.accessCounter = counterForAttempts(parseInt(value(), 0, 8, opt));
            } else if (opt == "--counter") {
                const Bytes b = fromHex(value());
                if (b.size() != 1)
                    throw CardConfigError("--counter is one byte");
                config.accessCounter = static_cast<uint8_t>(b[0]);
            } else if (opt == "--terminated") {
                config.terminated = true;
            } else if (opt == "--blank") {
                config.blank = true;
            } else if (opt == "--seed") {
                config.seed = value();
            } else if (opt == "--read-password") {
                config.readPassword = fromHex(value());
            } else if (opt == "--force") {
                force = true;
            } else {
                throw CardConfigError("unknown option " + opt);
            }
        }
        if (!haveSerial || out.empty())
            throw CardConfigError("--serial and --out are required");
        // Checked only after every option is parsed, so --force may appear before or after --out.
        if (!force && std::filesystem::exists(out)) {
            throw CardConfigError(out + " exists (use --force to replace it)");
        }
        saveImage(makeCardState(config), out);
    } catch (const std::exception& e) {
        std::cerr << "varolan-cardsim new: " << e.what() << "\n";
        return 2;
    }
    std::cerr << "varolan-cardsim: wrote " << sizeName(config.size) << " card " << config.serial
              << " to " << out << "\n";
    return 0;
}

}  // namespace varolan::sim
