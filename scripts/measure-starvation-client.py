#!/usr/bin/env python3
"""Clients for scripts/measure-starvation, each its own process so that neither slows the other.

  attack <kind> <port>          runs one attack on the local server until killed
  status <port> <seconds>       asks for Status on a new connection every 20 ms; prints
                                 "p50 p99 max failures count" (ms)

Attacks (every socket the server closes is opened again at once):
  slow-bodies   32 connections each send a whole POST head, then its body a byte a second
  pipelining    32 connections send their body every 300 ms together with the next head
  silent        300 connections that send nothing
  head-flood    16 slow bodies, and 1500 connections that each send a whole Status head
  head-burst    as head-flood, but the 1500 connections are not opened again when closed:
                they are all closed and opened again together every 3 s
"""
import socket
import sys
import time


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    s.setblocking(False)
    return s


def closed_by_server(s):
    """Reads what the server sent (replies are dropped); True once it has closed."""
    try:
        while True:
            data = s.recv(65536)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def send(s, data):
    try:
        s.send(data)
        return True
    except OSError:
        return False


def post_head(port, length):
    return (
        "POST /?Action=Status&Type=View HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
        % (port, length)
    ).encode()


def status_head(port, close):
    return (
        "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n"
        % (port, "Connection: close\r\n" if close else "")
    ).encode()


class Conn:
    def __init__(self, port, first, step, pace, reopen=True):
        self.port, self.first, self.step, self.pace = port, first, step, pace
        self.reopen = reopen
        self.sock = None
        self.closed = False  # by the server, and not to be opened again
        self.next = 0.0

    def renew(self):
        if self.sock is not None:
            self.sock.close()
        self.sock, self.closed = None, False

    def tick(self, now):
        if self.closed:
            return
        if self.sock is not None and closed_by_server(self.sock):
            self.sock.close()
            self.sock = None
            self.closed = not self.reopen
            if self.closed:
                return
        if self.sock is None:
            self.sock = connect(self.port)
            if self.sock is None:
                return
            if self.first:
                send(self.sock, self.first)
            self.next = now + self.pace
        elif self.step and now >= self.next:
            send(self.sock, self.step)
            self.next = now + self.pace


def attack(kind, port):
    conns = []
    if kind in ("slow-bodies", "head-flood", "head-burst"):
        count = 32 if kind == "slow-bodies" else 16
        conns += [Conn(port, post_head(port, 100), b"a", 1.0) for _ in range(count)]
    if kind == "pipelining":
        # Each step ends one request (its 10-byte body) and starts the next (its head).
        step = b"a=12345678" + post_head(port, 10)
        conns += [Conn(port, post_head(port, 10), step, 0.3) for _ in range(32)]
    if kind == "silent":
        conns += [Conn(port, None, None, 0) for _ in range(300)]
    if kind == "head-flood":
        conns += [Conn(port, status_head(port, False), None, 0) for _ in range(1500)]
    burst = []
    if kind == "head-burst":
        burst = [Conn(port, status_head(port, False), None, 0, False) for _ in range(1500)]
        conns += burst
    next_burst = time.monotonic() + 3.0
    while True:
        now = time.monotonic()
        if burst and now >= next_burst:
            for c in burst:
                c.renew()
            next_burst = now + 3.0
        for c in conns:
            c.tick(now)
        time.sleep(0.02)


def status_once(port, timeout):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.sendall(status_head(port, True))
            reply = b""
            while True:
                data = s.recv(65536)
                if not data:
                    break
                reply += data
    except OSError as error:
        print("Status failed: %s" % error, file=sys.stderr)
        return None
    if not reply.startswith(b"HTTP/1.1 200"):
        print("Status failed: reply %r" % reply[:40], file=sys.stderr)
        return None
    return (time.monotonic() - start) * 1000.0


def status(port, seconds):
    timeout = 10.0
    samples, failures = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ms = status_once(port, timeout)
        if ms is None:
            failures += 1
            ms = timeout * 1000.0
        samples.append(ms)
        time.sleep(0.02)
    samples.sort()
    pick = lambda q: samples[min(len(samples) - 1, int(len(samples) * q))]
    print("%.1f %.1f %.1f %d %d" % (pick(0.5), pick(0.99), samples[-1], failures, len(samples)))


if __name__ == "__main__":
    if sys.argv[1] == "attack":
        attack(sys.argv[2], int(sys.argv[3]))
    else:
        status(int(sys.argv[2]), float(sys.argv[3]))
