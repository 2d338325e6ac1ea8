#pragma once
// The control socket of a running virtual card: a Unix stream socket that takes one request per
// line and answers one line ("OK ..." or "ERR ..."). Served from the card's poll loop.
#include <poll.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace varolan::sim {

class ControlServer {
  public:
    using Handler = std::function<std::string(const std::string& request)>;

    ControlServer(std::string path, Handler handler);  // throws std::runtime_error
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    void addPollFds(std::vector<pollfd>& fds) const;
    // Accepts, reads and answers whatever the poll reported for our descriptors.
    void handle(const std::vector<pollfd>& fds);

  private:
    void readClient(int fd);

    std::string path_;
    Handler handler_;
    int listenFd_ = -1;
    std::map<int, std::string> clients_;  // fd -> bytes of an unfinished line
};

}  // namespace varolan::sim
