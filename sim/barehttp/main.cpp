// varolan-barehttp: cpp-httplib as it comes, on 127.0.0.1, answering every GET with one text.
// The yardstick for the agent's local server in scripts/measure-bridge.
//   varolan-barehttp --port N --text TEXT
// Replies with the headers of the agent's text replies (no-cache, ISO-8859-1 HTML, CORS), with
// TCP_NODELAY as the agent's server sets it; serves until SIGINT or SIGTERM.
#include <httplib.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    int port = 0;
    std::string text = "Connected.";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--port") {
            port = std::stoi(argv[i + 1]);
        } else if (key == "--text") {
            text = argv[i + 1];
        } else {
            std::cerr << "unknown option " << key << "\n";
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    httplib::Server server;
    // As the agent's server: no Nagle delay, and connections kept for many requests.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    server.Get(".*", [&text](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(text, "text/html; charset=ISO-8859-1");
    });
    if (port == 0 ? (port = server.bind_to_any_port("127.0.0.1")) < 0
                  : !server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "varolan-barehttp: cannot bind\n";
        return 1;
    }
    std::cout << "port=" << port << std::endl;
    std::thread listener([&server] { server.listen_after_bind(); });
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
    listener.join();
    return 0;
}
