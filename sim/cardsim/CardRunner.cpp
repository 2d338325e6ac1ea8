/*
 * Runs one simulated card against a vpcd reader through a VpcdLink, plus an optional control
 * socket, all from a single poll loop. Each pass retries the connection while the card should be
 * inserted, then serves at most one reader message and any ready control clients. inserted_ says
 * whether the card should be in the reader, and link_ says whether it is; pulling closes the link
 * and powers the card off. Control requests run on the same thread as reader traffic, so they
 * never interleave with an APDU. runRunCommand parses the options, opens the image and calls run.
 */
#include "sim/cardsim/CardRunner.h"

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>

#include "sim/card/Hex.h"
#include "sim/cardsim/ControlServer.h"

namespace varolan::sim {
namespace {

// Set by the SIGTERM/SIGINT handler and polled by the loop. A volatile sig_atomic_t is the type a
// signal handler may write.
volatile sig_atomic_t gStop = 0;
void onSignal(int) {
    gStop = 1;
}

constexpr int kRetryMs = 100;  // reconnect pace while the reader is not listening

// Steady clock, so retry deadlines do not jump when the wall clock is changed.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Base 0 accepts decimal, 0x hex and leading-zero octal. The whole text must be used, so "12abc"
// is rejected rather than read as 12. stoll itself throws for text with no digits or out of range.
int64_t number(const std::string& text) {
    size_t used = 0;
    const long long v = std::stoll(text, &used, 0);
    if (used != text.size())
        throw std::invalid_argument("not a number: " + text);
    return v;
}

}  // namespace

CardRunner::CardRunner(std::unique_ptr<CardModel> card, std::string host, uint16_t port,
                       bool inserted)
    : card_(std::move(card)),
      link_(host, port),
      where_(host + ":" + std::to_string(port)),
      inserted_(inserted) {}

// Reports only if a reader was connected. Resets pullAfter_ so a pending countdown does not carry
// over into the next insertion.
void CardRunner::pull(const char* why) {
    if (link_.connected())
        std::cerr << "varolan-cardsim: card pulled (" << why << ")\n";
    link_.close();
    card_->powerOff();
    pullAfter_ = -1;
}

void CardRunner::logCommandsTo(const std::string& path) {
    // Opened for appending, so several runs can share one log.
    commandLog_.open(path, std::ios::app);
    if (!commandLog_)
        throw std::runtime_error("cannot open the command log " + path);
}

// The insertion number lets a test tell apart commands sent to the same card in separate
// insertions.
void CardRunner::logCommand(const Bytes& command, const Bytes& answer) {
    if (!commandLog_.is_open())
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Flushed per line: a test may read the log while the card still runs, or after a kill.
    commandLog_ << ms << ' ' << card_->serial() << ' ' << insertions_ << ' ' << toHex(command)
                << ' ' << toHex(answer) << std::endl;
}

// Acts only when the card should be inserted, is not connected, and the retry deadline has passed.
void CardRunner::tryConnect() {
    if (!inserted_ || link_.connected() || nowMs() < nextAttemptMs_)
        return;
    if (link_.connect()) {
        // Every successful connect counts as a new insertion, and the card is powered off before
        // the reader drives it.
        ++insertions_;
        card_->powerOff();
        std::cerr << "varolan-cardsim: card inserted into vpcd at " << where_ << "\n";
    } else {
        nextAttemptMs_ = nowMs() + kRetryMs;
    }
}

void CardRunner::serveVpcd() {
    const std::optional<Bytes> msg = link_.receive();
    if (!msg) {
        // pcscd went away; the card stays "inserted" and comes back when the reader does.
        std::cerr << "varolan-cardsim: reader closed the connection\n";
        link_.close();
        card_->powerOff();
        nextAttemptMs_ = nowMs() + kRetryMs;
        return;
    }
    // A one-byte message is a reader control code, not an APDU. Only code 4 gets a reply, and
    // unknown codes are ignored. These messages are neither logged nor counted toward pull-after.
    if (msg->size() == 1) {
        switch (static_cast<uint8_t>((*msg)[0])) {
            case 0:
                card_->powerOff();
                break;
            case 1:
            case 2:
                card_->reset();
                break;
            case 4:
                link_.send(CardModel::atr());
                break;
            default:
                break;
        }
        return;
    }
    const Bytes answer = card_->transmit(*msg);
    logCommand(*msg, answer);
    link_.send(answer);
    // The counter moves only while a countdown is set. With pullAfter_ 2, the card is pulled right
    // after the second APDU's answer is sent.
    if (pullAfter_ > 0 && --pullAfter_ == 0) {
        inserted_ = false;  // out until "push", like a card taken out by hand
        pull("after the requested number of commands");
    }
}

// Splits the request at whitespace into a verb and arguments. A verb matches only with its exact
// argument count, so anything else gets the unknown-request reply. Number and hex parsing errors,
// and exceptions from the card, become "ERR" replies through the catch.
std::string CardRunner::control(const std::string& request) {
    std::istringstream in(request);
    std::string cmd;
    std::vector<std::string> a;
    in >> cmd;
    for (std::string w; in >> w;)
        a.push_back(w);
    try {
        if (cmd == "status" && a.empty()) {
            std::ostringstream out;
            out << "OK state=" << (inserted_ ? "inserted" : "pulled")
                << " connected=" << (link_.connected() ? 1 : 0)
                << " commands=" << card_->commandCount() << " pull-after=" << pullAfter_
                << " insertions=" << insertions_ << " size=" << sizeName(card_->size())
                << " serial=" << card_->serial();
            return out.str();
        }
        if (cmd == "pull" && a.empty()) {
            inserted_ = false;
            pull("control");
            return "OK";
        }
        if ((cmd == "push" || cmd == "insert") && a.empty()) {
            inserted_ = true;
            // Clearing the deadline makes tryConnect attempt at once instead of waiting out a
            // retry delay.
            nextAttemptMs_ = 0;
            tryConnect();
            return "OK";
        }
        if (cmd == "pull-after" && a.size() == 1) {
            const int64_t n = number(a[0]);
            if (n < 0)
                return "ERR count must not be negative";
            // Zero pulls at once. A positive count replaces any earlier countdown.
            if (n == 0) {
                inserted_ = false;
                pull("control");
            } else {
                pullAfter_ = n;
            }
            // The card leaves the reader after n more commands and stays out until "push".
            return "OK";
        }
        if (cmd == "read-zone" && a.size() == 3) {
            // Arguments are passed in order and accept the same decimal, hex or octal forms as
            // number().
            return "OK " + toHex(card_->readZone(static_cast<int>(number(a[0])),
                                                 static_cast<int>(number(a[1])),
                                                 static_cast<int>(number(a[2]))));
        }
        if (cmd == "write-zone" && a.size() == 3) {
            card_->writeZone(static_cast<int>(number(a[0])), static_cast<int>(number(a[1])),
                             fromHex(a[2]));
            return "OK";
        }
        if (cmd == "read-config" && a.size() == 2) {
            return "OK " + toHex(card_->readConfig(static_cast<int>(number(a[0])),
                                                   static_cast<int>(number(a[1]))));
        }
        if (cmd == "write-config" && a.size() == 2) {
            card_->writeConfig(static_cast<int>(number(a[0])), fromHex(a[1]));
            return "OK";
        }
        if (cmd == "quit" && a.empty()) {
            quit_ = true;
            return "OK";
        }
    } catch (const std::exception& e) {
        return std::string("ERR ") + e.what();
    }
    return "ERR unknown request: " + request;
}

// Installs the signal handlers, creates the control server if a path is given, then loops until a
// signal arrives or "quit" is requested.
int CardRunner::run(const std::string& controlPath) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, writing to a reader or client that has gone away fails with an error
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<ControlServer> server;
    if (!controlPath.empty()) {
        server = std::make_unique<ControlServer>(
            controlPath, [this](const std::string& r) { return control(r); });
    }
    std::cerr << "varolan-cardsim: serving " << card_->serial() << " for vpcd at " << where_
              << (server ? ", control " + controlPath : "") << "\n";
    while (!gStop && !quit_) {
        tryConnect();
        std::vector<pollfd> fds;
        if (link_.connected())
            fds.push_back({link_.fd(), POLLIN, 0});
        if (server)
            server->addPollFds(fds);
        // While waiting for the reader, poll wakes every kRetryMs so tryConnect keeps to its pace.
        // Otherwise it wakes once a second so the stop flags are rechecked.
        const bool waiting = inserted_ && !link_.connected();
        const int r = ::poll(fds.data(), fds.size(), waiting ? kRetryMs : 1000);
        // A timeout, or an error such as EINTR from a signal, just starts the next pass, where
        // gStop is tested.
        if (r <= 0)
            continue;
        // When the link is connected its descriptor is pushed first, so only fds[0] needs
        // checking.
        if (link_.connected() && fds[0].fd == link_.fd() && fds[0].revents != 0)
            serveVpcd();
        // Control clients are handled after the reader message in the same pass, and a request
        // handled here may pull the card.
        if (server)
            server->handle(fds);
    }
    link_.close();
    std::cerr << "varolan-cardsim: stopped\n";
    return 0;
}

int runRunCommand(const std::vector<std::string>& args) {
    std::string image, control, commandLog, host = "127.0.0.1";
    uint16_t port = 35963;
    bool inserted = true;
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            // Takes the next argument as this option's value and moves i past it.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(args[i] + " needs a value");
                return args[++i];
            };
            if (args[i] == "--image") {
                image = value();
            } else if (args[i] == "--control") {
                control = value();
            } else if (args[i] == "--command-log") {
                commandLog = value();
            } else if (args[i] == "--pulled") {
                inserted = false;
            } else if (args[i] == "--vpcd") {
                const std::string v = value();
                // The last colon is used, so the host may itself contain colons: "::1:35963" gives
                // host "::1".
                const size_t colon = v.rfind(':');
                if (colon == std::string::npos)
                    throw std::invalid_argument("--vpcd HOST:PORT");
                host = v.substr(0, colon);
                const int64_t p = number(v.substr(colon + 1));
                if (p <= 0 || p > 65535)
                    throw std::invalid_argument("bad port in --vpcd");
                port = static_cast<uint16_t>(p);
            } else {
                throw std::invalid_argument("unknown option " + args[i]);
            }
        }
        if (image.empty())
            throw std::invalid_argument("--image is required");
        CardRunner runner(CardModel::open(image, true), host, port, inserted);
        if (!commandLog.empty())
            runner.logCommandsTo(commandLog);
        return runner.run(control);
    } catch (const std::exception& e) {
        std::cerr << "varolan-cardsim run: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace varolan::sim
