#include "ForeignCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varolan::test {

namespace {

bool ReadExactly(int fd, char* buffer, size_t length) {
    while (length > 0) {
        const ssize_t n = recv(fd, buffer, length, 0);
        if (n <= 0)
            return false;
        buffer += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SendMessage(int fd, const Bytes& body) {
    Bytes message;
    message.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    message.push_back(static_cast<char>(body.size() & 0xFF));
    message += body;
    return send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
}

}  // namespace

ForeignCard::ForeignCard(uint16_t vpcdPort, Bytes atr) : FAtr(std::move(atr)) {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(vpcdPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FSocket < 0 ||
        connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (FSocket >= 0)
            close(FSocket);
        FSocket = -1;
        return;
    }
    FThread = std::thread([this] { Serve(); });
}

ForeignCard::~ForeignCard() {
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FSocket >= 0)
        close(FSocket);  // the card leaves the reader
}

void ForeignCard::Serve() {
    while (!FStop) {
        pollfd waiting{FSocket, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        char header[2];
        if (!ReadExactly(FSocket, header, 2))
            return;
        const size_t length =
            (static_cast<unsigned char>(header[0]) << 8) | static_cast<unsigned char>(header[1]);
        Bytes body(length, '\0');
        if (length > 0 && !ReadExactly(FSocket, body.data(), length))
            return;
        if (length == 1) {
            if (body[0] == 4 && !SendMessage(FSocket, FAtr))  // get ATR; power codes: no reply
                return;
        } else if (!SendMessage(FSocket, Bytes("\x6D\x00", 2))) {
            return;
        }
    }
}

}  // namespace varolan::test
