#!/usr/bin/env python3
"""Hostile HTTP peers of one server, for the HTTP servers' tests.

  http_crowd.py PORT
      Commands on standard input, each answered by one line:
        idle N               N connections to 127.0.0.1:PORT that send nothing
                             -> OPEN <connections made>
        trickle N GAP_MS     N connections, each sending the head of a GET a
                             byte every GAP_MS (never finishing it in time),
                             the first before the answer
                             -> OPEN <connections made>
        body N LENGTH GAP_MS N connections, each sending the whole head of a
                             POST announcing LENGTH bytes, then its body a
                             byte every GAP_MS               -> OPEN <made>
        get PATH             a GET of PATH on a connection of its own
                             -> GOT <status or "none"> <milliseconds>
        closed               -> CLOSED <how many of the crowd's connections
                             the server has closed>
        quit
"""
import select
import socket
import sys
import threading
import time


class Crowd:
    def __init__(self, port):
        self.port = port
        self.lock = threading.Lock()
        self.closed = 0
        # fd -> socket of every connection the server has not ended yet
        self.open_sockets = {}
        self.kept = []
        self.epoll = select.epoll()
        threading.Thread(target=self.watch, daemon=True).start()

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.lock:
            self.open_sockets[sock.fileno()] = sock
            self.kept.append(sock)
        self.epoll.register(sock.fileno(), select.EPOLLIN)
        return sock

    def watch(self):
        """Counts the connections the server ends (a close or a reset)."""
        while True:
            for fd, _ in self.epoll.poll(0.5):
                with self.lock:
                    sock = self.open_sockets.get(fd)
                if sock is None:
                    continue
                try:
                    data = sock.recv(4096)
                except OSError:
                    data = b""
                if data:
                    continue
                self.epoll.unregister(fd)
                with self.lock:
                    del self.open_sockets[fd]
                    self.closed += 1

    def dribble(self, sock, data, gap):
        for byte in data:
            time.sleep(gap)
            try:
                sock.send(bytes([byte]))
            except OSError:
                return

    def open(self, count, data=b"", gap=None, first=b""):
        made = 0
        for _ in range(count):
            try:
                sock = self.connect()
            except OSError:
                continue
            made += 1
            if first:
                sock.sendall(first)
            if gap is not None:
                threading.Thread(target=self.dribble, args=(sock, data, gap), daemon=True).start()
        return made


def get(port, path):
    start = time.monotonic()
    status = "none"
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
            sock.sendall(("GET %s HTTP/1.1\r\nHost: crowd\r\nConnection: close\r\n\r\n" % path).encode())
            reply = b""
            while True:
                piece = sock.recv(4096)
                if not piece:
                    break
                reply += piece
            if reply.startswith(b"HTTP/1.1 "):
                status = reply[9:12].decode()
    except OSError:
        pass
    return status, int((time.monotonic() - start) * 1000)


def main(args):
    port = int(args[0])
    crowd = Crowd(port)
    head = b"GET /sorted HTTP/1.1\r\nHost: crowd\r\n\r\n"

    def post(length):
        return ("POST /echo HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % length).encode()

    def closed():
        with crowd.lock:
            return "CLOSED %d" % crowd.closed

    answers = {
        "idle": lambda n: "OPEN %d" % crowd.open(int(n)),
        # The first byte is sent before the answer: the request has begun.
        "trickle": lambda n, gap: "OPEN %d" % crowd.open(int(n), head[1:], int(gap) / 1000.0, head[:1]),
        "body": lambda n, length, gap: "OPEN %d" % crowd.open(int(n), bytes(int(length)), int(gap) / 1000.0,
                                                            post(int(length))),
        "get": lambda path: "GOT %s %d" % get(port, path),
        "closed": closed,
    }
    for line in sys.stdin:
        words = line.split() or ["?"]
        if words[0] == "quit":
            break
        answer = answers.get(words[0])
        print(answer(*words[1:]) if answer else "BAD " + line.strip(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
