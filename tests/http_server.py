#!/usr/bin/env python3
"""Scriptable HTTP test server for the tests of the Talvenna screen saver.

Listens on 127.0.0.1 on a port the system picks and answers each request
from a table of routes keyed by (host, target). It serves origin-form
requests ("GET /path HTTP/1.0" with a Host header) and, as an HTTP proxy,
absolute-form requests ("GET http://host/path HTTP/1.0"); hosts compare
without their port and without regard to case. Unknown routes get 404.
A 200 route whose headers give an ETag or a Last-Modified answers a
conditional request that they satisfy (If-None-Match naming the ETag or
"*", else If-Modified-Since not before the Last-Modified) with 304, its
headers and no body, as an origin server does.

Control protocol, one line per message, fields separated by tabs, every
text field hex-encoded so that any bytes pass:
  server -> "PORT <n>"                                        once, at start
  client -> "SERVE host target status delay stallAfter resetAfter
             location basicUser basicPass headers body [repeat chunked
             trickle held]"
             (headers: "name: value\\r\\n" lines; held "1": each
             answer waits, after its delay, until the route is released)
                                                              reply "OK"
  client -> "RELEASE host target"   reply "OK": the held answers of the
             route go out, and those that come after it wait no more
  client -> "KEEP 0|1"         reply "OK": from now on, whether a request
             that asks for it (Connection: keep-alive) has its connection
             kept open for the next one; off at start, when every answer
             says "Connection: close" and the server closes
  client -> "REQUESTS [from]"  reply "<count>", then one line per request
             from the from-th (0 when left out) on:
             "requestLine host target headers head connection" in arrival
             order (head: the request line and header lines as received;
             connection: the number of the connection it came on, from 1)
  client -> "COUNT"            reply "<count>": the requests received
End of input stops the server and ends the process.

With --fork, the process serves nothing itself: its standard input is a
Unix socket on which each message of one byte carries two descriptors,
and for each it forks a server (imports done, so it starts in
milliseconds) whose control input and output are those descriptors. It
ends when the socket's other end closes.
"""

import base64
import email.utils
import os
import signal
import socket
import socketserver
import struct
import sys
import threading
import time

routes = {}
log = []
lock = threading.Lock()
keep_connections = False  # guarded by lock
connections = 0  # accepted so far; guarded by lock
stopping = threading.Event()

REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found",
           304: "Not Modified",
           401: "Unauthorized", 404: "Not Found", 500: "Internal Server Error"}


def unhex(field):
    return bytes.fromhex(field)


def split_host(hostport):
    """Host without port, lower case; keeps [IPv6] literals whole."""
    if hostport.startswith(b"["):
        return hostport[:hostport.find(b"]") + 1].lower()
    return hostport.split(b":", 1)[0].lower()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        global connections
        # An answer goes out in several writes; on a kept connection, the
        # wait for the client's delayed acknowledgement of one would hold
        # the next back.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with lock:
            connections += 1
            self.number = connections
        try:
            while self.serve_one():
                pass
        except OSError:
            pass  # the client went away; nothing to report

    def serve_one(self):
        """Answers one request; True when the connection stays open for the
        next."""
        raw = self.rfile.readline(65537)
        if not raw:
            return False
        request_line = raw.rstrip(b"\r\n")
        headers = []
        while True:
            line = self.rfile.readline(65537)
            raw += line
            if line in (b"", b"\r\n", b"\n"):
                break
            name, _, value = line.rstrip(b"\r\n").partition(b":")
            headers.append((name.strip(), value.strip()))
        parts = request_line.split(b" ")
        target = parts[1] if len(parts) >= 2 else b""
        host = b""
        for name, value in headers:
            if name.lower() == b"host":
                host = split_host(value)
        if target.lower().startswith(b"http://"):
            rest = target[len(b"http://"):]
            slash = min([i for i in (rest.find(b"/"), rest.find(b"?"))
                         if i >= 0], default=len(rest))
            host = split_host(rest[:slash])
            target = rest[slash:]
            if not target.startswith(b"/"):
                target = b"/" + target
        asked = header(headers, b"connection") or b""
        with lock:
            log.append((request_line, host, target, headers, raw,
                        self.number))
            route = routes.get((host, target))
            self.keep = (keep_connections and
                         asked.strip().lower() == b"keep-alive")
        if route is None:
            return self.respond(404, [], b"not found\n")
        if route["delay"] > 0:
            time.sleep(route["delay"])
        if route.get("held"):
            route["held"].wait()
        user, password = route["basicUser"], route["basicPass"]
        if user or password:
            expected = b"Basic " + base64.b64encode(user + b":" + password)
            given = [v for n, v in headers if n.lower() == b"authorization"]
            if given != [expected]:
                return self.respond(401, [(b"WWW-Authenticate",
                                           b'Basic realm="talvenna-test"')],
                                    b"unauthorized\n")
        extra = list(route["headers"])
        if route["status"] == 200 and not_modified(route["headers"], headers):
            return self.respond(304, extra, b"")
        if route["location"]:
            extra.append((b"Location", route["location"]))
        return self.respond(route["status"], extra, route["body"],
                            route["stallAfter"], route["resetAfter"],
                            route["repeat"], route["chunked"],
                            route["trickle"])

    def respond(self, status, headers, body, stall_after=-1, reset_after=-1,
                repeat=1, chunked=False, trickle=0.0):
        """Sends one answer; True when the connection stays open."""
        # Only an answer whose end the client can tell without the close
        # leaves the connection open.
        keep = (self.keep and not chunked and repeat >= 0 and
                stall_after < 0 and reset_after < 0)
        reason = REASONS.get(status, "Status").encode()
        head = b"HTTP/1.0 %d %s\r\n" % (status, reason)
        names = {n.lower() for n, _ in headers}
        if chunked:
            headers = headers + [(b"Transfer-Encoding", b"chunked")]
        elif b"content-length" not in names and repeat >= 0:
            headers = headers + [(b"Content-Length",
                                  b"%d" % (len(body) * repeat))]
        connection = b"keep-alive" if keep else b"close"
        for name, value in headers + [(b"Connection", connection)]:
            head += name + b": " + value + b"\r\n"
        head += b"\r\n"
        cut = -1 if repeat < 0 else len(body) * repeat
        for limit in (stall_after, reset_after):
            if limit >= 0:
                cut = limit if cut < 0 else min(cut, limit)
        self.wfile.write(head)
        self.wfile.flush()
        for piece in body_pieces(body, cut, 1 if trickle > 0 else 65536):
            if trickle > 0:
                time.sleep(trickle)
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece)
                             if chunked else piece)
            self.wfile.flush()
        if stall_after >= 0:
            stopping.wait()
        elif reset_after >= 0:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
        elif chunked and repeat >= 0:
            self.wfile.write(b"0\r\n\r\n")
        return keep


def header(headers, name):
    """The value of the first header called `name` (any case), or None."""
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


def http_date(value):
    try:
        return email.utils.parsedate_to_datetime(value.decode("latin-1"))
    except (TypeError, ValueError):
        return None


def not_modified(route_headers, request_headers):
    """Whether a conditional request with `request_headers` finds the answer
    of a route with `route_headers` unchanged (RFC 9110 13.2.2: If-None-Match
    first, with the weak comparison, else If-Modified-Since)."""
    etag = header(route_headers, b"etag")
    none_match = header(request_headers, b"if-none-match")
    if none_match is not None:
        def weak(tag):
            return tag.strip().removeprefix(b"W/")
        tags = [weak(t) for t in none_match.split(b",")]
        return etag is not None and (b"*" in tags or weak(etag) in tags)
    modified = header(route_headers, b"last-modified")
    since = header(request_headers, b"if-modified-since")
    if modified is None or since is None:
        return False
    modified, since = http_date(modified), http_date(since)
    return modified is not None and since is not None and modified <= since


def body_pieces(body, cut, size):
    """The body over and over, in pieces of at most `size` bytes, up to
    `cut` bytes in all (without end when `cut` is negative)."""
    if not body:
        return
    block = body * max(1, size // len(body))
    sent = 0
    while cut < 0 or sent < cut:
        piece = block if cut < 0 else block[:cut - sent]
        for at in range(0, len(piece), size):
            yield piece[at:at + size]
        sent += len(piece)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a test sees failures through its own client


def parse_headers(blob):
    headers = []
    for line in blob.split(b"\r\n"):
        if line:
            name, _, value = line.partition(b":")
            headers.append((name.strip(), value.strip()))
    return headers


def join_headers(headers):
    return b"".join(n + b": " + v + b"\r\n" for n, v in headers)


def main():
    global keep_connections
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, args=(0.05,),
                     daemon=True).start()
    out = sys.stdout
    out.write("PORT %d\n" % server.server_address[1])
    out.flush()
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "SERVE":
            # The fields after the body may be left out: 1, 0, 0 and 0.
            fields += ["1", "0", "0", "0"][max(0, len(fields) - 12):]
            (host, target, status, delay, stall, reset, location, user,
             password, headers, body, repeat, chunked,
             trickle, held) = fields[1:16]
            route = {"status": int(status), "delay": float(delay),
                     "stallAfter": int(stall), "resetAfter": int(reset),
                     "location": unhex(location), "basicUser": unhex(user),
                     "basicPass": unhex(password),
                     "headers": parse_headers(unhex(headers)),
                     "body": unhex(body), "repeat": int(repeat),
                     "chunked": chunked == "1", "trickle": float(trickle),
                     "held": threading.Event() if held == "1" else None}
            with lock:
                routes[(unhex(host).lower(), unhex(target))] = route
            out.write("OK\n")
        elif fields[0] == "RELEASE":
            with lock:
                route = routes.get((unhex(fields[1]).lower(),
                                    unhex(fields[2])))
            if route and route["held"]:
                route["held"].set()
            out.write("OK\n")
        elif fields[0] == "COUNT":
            with lock:
                out.write("%d\n" % len(log))
        elif fields[0] == "KEEP":
            with lock:
                keep_connections = fields[1] == "1"
            out.write("OK\n")
        elif fields[0] == "REQUESTS":
            first = int(fields[1]) if len(fields) > 1 else 0
            with lock:
                entries = log[first:]
            out.write("%d\n" % len(entries))
            for (request_line, host, target, headers, raw,
                 number) in entries:
                out.write("\t".join(x.hex() for x in (
                    request_line, host, target, join_headers(headers),
                    raw)) + "\t%d\n" % number)
        out.flush()
    stopping.set()
    out.flush()
    # The end of the process closes the listening socket and every
    # connection at once; shutting the serving loop down first would wait
    # out its poll.
    os._exit(0)


def fork_servers():
    """Forks a server for each pair of descriptors that arrives (--fork)."""
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # reaps the servers
    maker = socket.socket(fileno=0)
    while True:
        message, fds, _, _ = socket.recv_fds(maker, 1, 2)
        if not message:
            return
        if len(fds) == 2 and os.fork() == 0:
            maker.close()
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            os.dup2(fds[0], 0)
            os.dup2(fds[1], 1)
            for fd in fds:
                os.close(fd)
            main()
        for fd in fds:
            os.close(fd)


if __name__ == "__main__":
    if sys.argv[1:] == ["--fork"]:
        fork_servers()
    else:
        main()
