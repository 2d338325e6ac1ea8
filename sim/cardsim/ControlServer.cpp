/*
 * Serves the control protocol on a Unix stream socket without threads. The owner adds the listener
 * and client descriptors to its own poll set and passes the results to handle, which accepts new
 * clients and reads ready ones. Each client keeps the bytes that do not yet end in a newline.
 * Every complete line goes to the handler, and its reply is sent before the next line is taken.
 * The socket file is removed at start and again on destruction.
 */
#include "sim/cardsim/ControlServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varolan::sim {
namespace {
// Largest unterminated input kept per client, 131072 bytes; a client that exceeds it is dropped.
constexpr size_t kMaxLine = 1 << 17;  // a 32K zone in hex fits
}

ControlServer::ControlServer(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
    sockaddr_un addr{};
    if (path_.size() >= sizeof addr.sun_path)
        throw std::runtime_error("control path too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("cannot create control socket");
    ::unlink(path_.c_str());  // a socket left by a card that was killed
    // errno is read before close, which could overwrite it.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listenFd_);
        throw std::runtime_error("cannot listen on " + path_ + ": " + why);
    }
}

ControlServer::~ControlServer() {
    for (const auto& [fd, pending] : clients_)
        ::close(fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

void ControlServer::addPollFds(std::vector<pollfd>& fds) const {
    // The listener goes first, then one entry per client, all waiting for input only.
    fds.push_back({listenFd_, POLLIN, 0});
    for (const auto& [fd, pending] : clients_)
        fds.push_back({fd, POLLIN, 0});
}

void ControlServer::handle(const std::vector<pollfd>& fds) {
    for (const pollfd& p : fds) {
        if (p.revents == 0)
            continue;
        if (p.fd == listenFd_) {
            const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is ignored, and the listener is tried again at its next readiness.
            if (c >= 0)
                clients_[c] = "";
        } else if (clients_.count(p.fd) != 0) {
            readClient(p.fd);
        }
    }
}

void ControlServer::readClient(int fd) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the client closed. Any error other than EINTR is handled the same way.
    if (n <= 0) {
        if (n < 0 && errno == EINTR)
            return;
        ::close(fd);
        clients_.erase(fd);
        return;
    }
    std::string& pending = clients_[fd];
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // A trailing CR is dropped so CRLF-terminated lines match the same requests.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string reply = handler_(line) + "\n";
        // Replies are short except zone dumps; a blocking send keeps the order simple.
        size_t done = 0;
        // Loops over partial sends. After an error the rest of the reply is abandoned, but the
        // client stays open.
        while (done < reply.size()) {
            const ssize_t w = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
    }
    // Checked only after all complete lines are consumed, so only an unterminated remainder longer
    // than kMaxLine drops the client.
    if (pending.size() > kMaxLine) {
        ::close(fd);
        clients_.erase(fd);
    }
}

}  // namespace varolan::sim
