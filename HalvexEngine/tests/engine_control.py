#!/usr/bin/env python3
"""A control server driving one transfer engine, for the engine's tests.

Built on the wire peer of the protocol tests (tnCOM_peer.py beside this file),
which is written from the byte layouts alone.

  engine_control.py REQUEST_PORT CALLBACK_PORT
      Connects to the engine's request port (interface 0x3000), then to its
      callback port (interface 0x4000), and prints "CONNECTED". Each callback
      the engine sends is printed as "CB <id> <values joined by |>" and
      answered with result 0. Commands on standard input:
        version             306 -> "REPLY 307 <version> <result>"
        init NAME LEVEL     300 -> "REPLY 301 <result>"
        xml FILE            304 with the file's bytes -> "REPLY 305 <result>"
        results             308 -> "LINE <text>" for each line, then
                            "REPLY 309 <count> <result>"
        raw ID              ID with an empty body -> "REPLY <id>", or
                            "CLOSED" when the engine closes instead
        partial PART        the start of a request (as the wire peer's
                            partial mode: header, body or large) and then
                            nothing -> "CLOSED" once the engine closes
        quit                closes both connections
      Results are printed as 0x and eight hexadecimal digits.
"""
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tnCOM_peer as peer  # noqa: E402

REQUEST_INTERFACE = 0x3000


def hex_result(value):
    return "0x%08x" % (value & 0xFFFFFFFF)


class EngineControl:
    def __init__(self, request_port, callback_port):
        self.output = threading.Lock()
        self.request = socket.create_connection(("127.0.0.1", request_port))
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.callback = socket.create_connection(("127.0.0.1", callback_port))
        self.callback.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def emit(self, line):
        with self.output:
            print(line, flush=True)

    def serve_callbacks(self):
        while True:
            try:
                method, body = peer.receive_message(self.callback, peer.ENGINE_CB_INTERFACE)
                if method not in peer.ENGINE_CALLBACKS:
                    raise peer.WireError("no callback %d" % method)
                reader = peer.Reader(body)
                values = [peer.read_media_object(reader) if kind == "media" else getattr(reader, kind)()
                          for kind in peer.ENGINE_CALLBACKS[method]]
                reader.end()
            except (peer.WireError, OSError):
                return
            self.emit("CB %d %s" % (method, "|".join(peer.shown(value) for value in values)))
            writer = peer.Writer()
            peer.engine_reply(writer, method + 1, [0, 0])
            writer.int(0)
            try:
                peer.send_message(self.callback, method + 1, bytes(writer.out), interface=peer.ENGINE_CB_INTERFACE)
            except OSError:
                return

    def ask(self, method, body):
        peer.send_message(self.request, method, body, interface=REQUEST_INTERFACE)
        try:
            reply, answer = peer.receive_message(self.request, REQUEST_INTERFACE)
        except (peer.WireError, OSError):
            return None, None
        if reply != method + 1:
            raise peer.WireError("reply %d to request %d" % (reply, method))
        return reply, peer.Reader(answer)

    def command(self, words):
        if words[0] == "version":
            _, reader = self.ask(306, b"")
            version, result = reader.int(), reader.int()
            reader.end()
            self.emit("REPLY 307 %d %s" % (version, hex_result(result)))
        elif words[0] == "init":
            writer = peer.Writer()
            writer.text(words[1])
            writer.uchar(int(words[2]))
            _, reader = self.ask(300, bytes(writer.out))
            result = reader.int()
            reader.end()
            self.emit("REPLY 301 %s" % hex_result(result))
        elif words[0] == "xml":
            with open(words[1], "rb") as f:
                writer = peer.Writer()
                writer.bytes(f.read())
            _, reader = self.ask(304, bytes(writer.out))
            result = reader.int()
            reader.end()
            self.emit("REPLY 305 %s" % hex_result(result))
        elif words[0] == "results":
            _, reader = self.ask(308, b"")
            lines = peer.read_value(reader, ("texts",))
            result = reader.int()
            reader.end()
            for line in lines:
                self.emit("LINE %s" % line)
            self.emit("REPLY 309 %d %s" % (len(lines), hex_result(result)))
        elif words[0] == "partial":
            self.request.sendall(peer.partial_message(words[1]))
            peer.wait_closed(self.request)
            self.emit("CLOSED")
        elif words[0] == "raw":
            reply, _ = self.ask(int(words[1]), b"")
            self.emit("CLOSED" if reply is None else "REPLY %d" % reply)
        else:
            raise peer.WireError("unknown command %r" % words)

    def run(self):
        self.emit("CONNECTED")
        threading.Thread(target=self.serve_callbacks, daemon=True).start()
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            if words[0] == "quit":
                break
            self.command(words)
        self.request.close()
        self.callback.close()


def main(args):
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    EngineControl(int(args[0]), int(args[1])).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
