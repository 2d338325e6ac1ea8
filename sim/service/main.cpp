// varolan-servicesim: the service simulator as a process (demo and end-to-end tests).
//   varolan-servicesim --certs DIR [--http-port N] [--https-port N] [--control-port N]
//                      [--cert NAME] [--port-file FILE]
// Prints (and writes to --port-file) "http=<port> https=<port> control=<port>", then serves
// until SIGINT or SIGTERM.
#include <signal.h>

#include <fstream>
#include <iostream>
#include <string>

#include "sim/service/ServiceSim.h"

int main(int argc, char** argv) {
    varolan::sim::ServiceSimOptions options;
    options.controlPort = 0;
    std::string portFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        std::string value = argv[i + 1];
        if (key == "--certs") {
            options.certDir = value;
        } else if (key == "--http-port") {
            options.httpPort = std::stoi(value);
        } else if (key == "--https-port") {
            options.httpsPort = std::stoi(value);
        } else if (key == "--control-port") {
            options.controlPort = std::stoi(value);
        } else if (key == "--cert") {
            options.certName = value;
        } else if (key == "--port-file") {
            portFile = value;
        } else {
            std::cerr << "unknown option " << key << "\n";
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the listener threads inherit the mask

    varolan::sim::ServiceSim sim(options);
    if (!sim.Start()) {
        std::cerr << "varolan-servicesim: cannot start (ports or certificates)\n";
        return 1;
    }
    std::string ports = "http=" + std::to_string(sim.HttpPort()) +
                        " https=" + std::to_string(sim.HttpsPort()) +
                        " control=" + std::to_string(sim.ControlPort());
    std::cout << ports << std::endl;
    if (!portFile.empty())
        std::ofstream(portFile) << ports << "\n";
    int sig = 0;
    sigwait(&signals, &sig);
    sim.Stop();
    return 0;
}
