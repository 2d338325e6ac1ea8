/*
 * Starts a private dbus-daemon for a test. The constructor writes a session-bus configuration that
 * listens on a socket in the temporary folder and allows all sends, receives and name ownership.
 * It then forks and execs the daemon with its output in a log file, and reads the bus address the
 * daemon prints to a pipe. The address stays empty if any step fails or no full line arrives in
 * time. The destructor terminates and reaps the daemon.
 */
#include "support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ExecArgs.h"
#include "support/SanitizerSlowdown.h"

namespace varolan::test {

PrivateBus::PrivateBus() {
    const std::string socket = FDir.file("bus");
    const std::string config = FDir.file("bus.conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC "
                             "\"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/"
                             "busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << socket
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    // The daemon writes its address to fd 3 once it listens.
    const std::vector<std::string> args = {"dbus-daemon", "--config-file=" + config, "--nofork",
                                           "--nopidfile", "--print-address=3"};
    std::vector<char*> argv = ExecArray(args);
    const std::string log = FDir.file("bus.log");
    int ready[2];
    // O_CLOEXEC keeps the pipe out of other children; only the daemon gets it, as fd 3. If this
    // fails, no daemon starts and the address stays empty.
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid == 0) {
        // Ends with the test process, even one that aborts before its destructors run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, no death signal would ever come; the pid taken before
        // fork detects that case.
        if (getppid() != parent)
            _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // dup2 onto the same descriptor leaves close-on-exec set, so when the pipe already is fd 3
        // the flag is cleared directly. Otherwise dup2 gives a copy without the flag.
        if (ready[1] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(ready[1], 3);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Closing the write end here lets read return 0 once the daemon exits or exec fails, instead
    // of waiting out the timeout.
    close(ready[1]);
    std::string address;
    pollfd wait = {ready[0], POLLIN, 0};
    char buffer[512];
    // Reads until a newline ends the address, with each wait 5 s widened under sanitizers. A
    // failed fork (FPid below zero) skips the loop.
    while (FPid > 0 && address.find('\n') == std::string::npos &&
           poll(&wait, 1, 5000 * kSanitizerSlowdown) == 1) {
        const ssize_t n = read(ready[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        address.append(buffer, n);
    }
    close(ready[0]);
    // Only the first line is kept; a partial line leaves the address empty.
    if (address.find('\n') != std::string::npos)
        FAddress = QString::fromStdString(address.substr(0, address.find('\n')));
}

PrivateBus::~PrivateBus() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        // Blocks until the daemon exits, so no zombie remains.
        waitpid(FPid, nullptr, 0);
    }
}

}  // namespace varolan::test
