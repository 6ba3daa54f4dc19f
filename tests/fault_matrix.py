#!/usr/bin/env python3
"""Every transfer fault at every place of a download, run as `-D` runs.

Usage: fault_matrix.py BUILD_DIR [CELL ...]

A cell is one fault at one role: the feed, the template (named by the
feed), or one resource (the picture of item 0). The faults: 404, 500, 401
although credentials were offered, a redirect loop, a stall mid-body, a
reset mid-body, an empty body, a body over the size limit, a refused
connection, a name that does not resolve, and a body with NUL bytes.

Each cell runs in a scratch home of its own, with a test server of its own
(tests/http_server.py, loaded once per cell so that each has its own
routes) as the HTTP proxy of the product's host names. A first `-D` run
over the sound site builds the set on show in directory 1; then the fault
is put in place and a second `-D` run, whose target is directory 2, is
checked for:

- its exit status and its one line on standard error;
- what the data folder holds afterwards: the set on show alone when the
  run fails, and the expected new set in 2 when it succeeds;
- the set on show, byte for byte as the first run left it;
- its time, within a bound (a stall ends by the 60 s stall time-out).

What a cell should give: every fault fails the run (exit 1, the new set
deleted, the address and the reason on one line) except these, which
build a whole new set in 2 (exit 0, nothing on standard error):
- an empty template: a 200 answer with no body is a document like any
  other, so every page is empty and TempImages holds nothing;
- an empty picture: an empty local copy;
- NUL bytes in a picture: copied byte for byte;
- NUL bytes in the feed or the template: a document's text ends at a NUL
  within its read chunk (at most 1023 bytes), so the feed here loses item
  1, whose end lay after the NUL, and the template its tail: the set holds
  the page of item 0 alone, or the pages of the sound template.
An empty feed names no template and holds no item: the built-in template
is fetched and the run fails with "no item in the feed".

Each cell runs in three variants, all at once: as above, where the site
sends no validators and nothing is cached; "cached", where every sound
answer has an ETag and a Last-Modified, so the first run fills the HTTP
cache and the faulty run revalidates what it had (each such request must
carry If-None-Match, except to the hosts offered credentials, which are
stored only for the 401 cells); and "damaged", as cached but with every
entry of the cache damaged before the faulty run (cut short, garbage, a
link, open to others, another owner's when run as root), so that no
request may carry a validator. Every variant must give the same outcome.

All cells run at once, so the matrix takes about one stall time-out. Cells
named on the command line ("stall/feed", "empty/resource/cached") run
alone.
"""

import hashlib
import importlib.machinery
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import types

from scratch_saver import ScratchSaver, tree, without_own_path

# The bounds of updater/limits.h that one byte more passes.
MIB = 1 << 20
MAX_DOCUMENT_BYTES = 64 * MIB   # kMaxDocumentBytes
MAX_RESOURCE_BYTES = 128 * MIB  # kMaxResourceBytes

HOST = "www.talvenna.example"
FEED = "/rss.html"
TEMPLATE_HOST = "tpl.talvenna.example"
PHOTOS = "photos.talvenna.example"
QUERY = ("?fontitle=Times%20New%20Roman&sizetitle=20"
         "&fonttext=Times%20New%20Roman&sizetext=12&imgh=3&imgw=4")
BUILT_IN_TEMPLATE = "/rss/rss_news_item.html" + QUERY
# Names under talvenna.invalid are never proxied, so they go to the
# resolver, which RES_OPTIONS keeps to one short try.
UNRESOLVED_DOMAIN = "talvenna.invalid"
USER, WRONG_PASSWORD, RIGHT_PASSWORD = "anna", "wrong", "right"
WORKING_FILES = ("index.xml", "temp.html")

QUICK_SEC = 30   # any cell but a stall, with every cell running at once
STALL_SEC = 60   # the stall time-out of one transfer
STALL_BOUND_SEC = STALL_SEC + 30

ROLES = ("feed", "template", "resource")
VARIANTS = ("", "cached", "damaged")
LAST_MODIFIED = b"Sat, 01 May 2027 10:00:00 GMT"
FAULTS = ("404", "500", "401", "redirect-loop", "stall", "reset", "empty",
          "too-large", "refused", "unresolved", "nul")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class Site:
    """The sound site: a feed of two items with a picture each, naming a
    template on a host of its own that links a style sheet."""

    def __init__(self):
        self.template_address = "http://%s/t.html" % TEMPLATE_HOST
        self.picture_address = "http://%s/p0.jpg" % PHOTOS
        self.template = (b'<html><head><link rel="stylesheet" href="http://'
                         + TEMPLATE_HOST.encode() + b'/s.css"></head><body>'
                         b"<h1>{title}</h1><p>{pubDate}</p>{description}"
                         b"</body></html>")
        self.pictures = [b"JPEG0" * 40, b"JPEG1" * 40]
        self.feed_tail = b""      # bytes after the items, before </rss>
        self.description_1 = b"Text 1"

    def feed(self):
        items = [
            (b"1 May", b"Item 0", b"Text 0", self.picture_address.encode()),
            (b"2 May", b"Item 1", self.description_1,
             b"http://%s/p1.jpg" % PHOTOS.encode()),
        ]
        return (b"<rss><template>" + self.template_address.encode() +
                b"</template>" + b"".join(
                    b"<item><pubDate>%s</pubDate><title>%s</title>"
                    b"<description>%s</description><img_href>%s</img_href>"
                    b"<img_alt>P</img_alt></item>" % item for item in items) +
                self.feed_tail + b"</rss>")


def route(body=b"", status=200, **fields):
    """A route as the server keeps it (what a SERVE line gives)."""
    r = {"status": status, "delay": 0.0, "stallAfter": -1, "resetAfter": -1,
         "location": b"", "basicUser": b"", "basicPass": b"", "headers": [],
         "body": body, "repeat": 1, "chunked": False, "trickle": 0.0}
    r.update(fields)
    return r


class CellServer:
    """tests/http_server.py loaded as a module of its own, so that its
    routes, its log and its stop event belong to this cell alone."""

    count = 0

    def __init__(self, source_dir):
        CellServer.count += 1
        loader = importlib.machinery.SourceFileLoader(
            "http_server_%d" % CellServer.count,
            os.path.join(source_dir, "tests", "http_server.py"))
        self.mod = types.ModuleType(loader.name)
        self.mod.__file__ = loader.path
        loader.exec_module(self.mod)
        self.server = self.mod.Server(("127.0.0.1", 0), self.mod.Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, args=(0.05,),
                         daemon=True).start()

    def serve(self, host, target, r):
        with self.mod.lock:
            self.mod.routes[(host.lower().encode(), target.encode())] = r

    def requests(self):
        with self.mod.lock:
            return list(self.mod.log)

    def stop(self):
        self.mod.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def serve_site(server, site, validators):
    """The sound routes; with `validators`, each with an ETag of its body
    and a Last-Modified."""
    def sound(body):
        headers = [(b"ETag", b'"%s"' % hashlib.sha1(body).hexdigest().encode()),
                   (b"Last-Modified", LAST_MODIFIED)] if validators else []
        return route(body, headers=headers)
    server.serve(HOST, FEED, sound(site.feed()))
    # An empty feed names no template: the built-in one is used.
    server.serve(HOST, BUILT_IN_TEMPLATE, sound(site.template))
    server.serve(TEMPLATE_HOST, "/t.html" + QUERY, sound(site.template))
    server.serve(TEMPLATE_HOST, "/s.css", sound(b"h1 { color: #334 }"))
    for i, body in enumerate(site.pictures):
        server.serve(PHOTOS, "/p%d.jpg" % i, sound(body))


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program_for(build_dir, top, credentials):
    """-D in a scratch home of its own; with `credentials`, wrong ones are
    stored: they are offered to the hosts of the feed and the template."""
    program = ScratchSaver(build_dir, top,
                           RES_OPTIONS="timeout:1 attempts:1",
                           no_proxy="127.0.0.0/8," + UNRESOLVED_DOMAIN)
    if credentials:
        program.write_settings("HTTP user name=sz:" + USER,
                               "HTTP passwd=sz:" + WRONG_PASSWORD)
    return program


def damage_cache(program):
    """Damages every entry of the program's HTTP cache, each in one of the
    ways an entry can be damaged or foreign, in turn."""
    folder = os.path.join(program.env["XDG_CACHE_HOME"],
                          "Talvenna Screen Saver", "talvenna-saver")
    entries = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                     if len(n) == 32)
    if not entries:
        fail("the cache holds no entry to damage")
    kinds = ["cut", "garbage", "link", "open"] + (
        ["owner"] if os.geteuid() == 0 else [])
    for i, entry in enumerate(entries):
        kind = kinds[i % len(kinds)]
        if kind == "cut":
            os.truncate(entry, os.path.getsize(entry) // 2)
        elif kind == "garbage":
            with open(entry, "r+b") as f:
                f.seek(-30, os.SEEK_END)
                f.write(b"\xff" * 30)
        elif kind == "link":
            os.rename(entry, entry + ".elsewhere")
            os.symlink(entry + ".elsewhere", entry)
        elif kind == "open":
            os.chmod(entry, 0o644)
        else:
            os.chown(entry, 65534, 65534)


class Cell:
    """One fault at one role in one variant: what it changes and what it
    should give."""

    def __init__(self, fault, role, variant):
        self.fault, self.role, self.variant = fault, role, variant
        self.name = "/".join(p for p in (fault, role, variant) if p)
        self.limit_sec = STALL_BOUND_SEC if fault == "stall" else QUICK_SEC
        # The plain variant keeps credentials stored for every cell; the
        # cache variants only where they are the point, since a host that
        # may get them is never answered from the cache.
        self.credentials = not variant or fault == "401"

    def address(self, site):
        return {"feed": "http://%s%s" % (HOST, FEED),
                "template": site.template_address + QUERY,
                "resource": site.picture_address}[self.role]

    def route_key(self):
        return {"feed": (HOST, FEED),
                "template": (TEMPLATE_HOST, "/t.html" + QUERY),
                "resource": (PHOTOS, "/p0.jpg")}[self.role]

    def body(self, site):
        return {"feed": site.feed(), "template": site.template,
                "resource": site.pictures[0]}[self.role]

    def size_limit(self):
        return (MAX_RESOURCE_BYTES if self.role == "resource"
                else MAX_DOCUMENT_BYTES)

    def apply(self, server, site, proxy):
        """Puts the fault in place; gives the proxy of the faulty run."""
        f = self.fault
        if f == "refused":
            address, port = "127.0.0.1", closed_port()
            self.tried = ("%s port %d" % (address, port)
                          if self.role == "feed" else address)
            if self.role == "feed":
                return "http://%s:%d" % (address, port)
            if self.role == "template":
                site.template_address = "http://%s:%d/t.html" % (address, port)
            else:
                site.picture_address = "http://%s/p0.jpg" % address
            serve_site(server, site, self.variant)
            return proxy
        if f == "unresolved":
            if self.role == "feed":
                return "http://proxy.%s:3128" % UNRESOLVED_DOMAIN
            name = "%s.%s" % (self.role, UNRESOLVED_DOMAIN)
            if self.role == "template":
                site.template_address = "http://%s/t.html" % name
            else:
                site.picture_address = "http://%s/p0.jpg" % name
            serve_site(server, site, self.variant)
            return proxy
        if f == "nul":
            if self.role == "feed":
                # The whole feed is one read chunk: the text of the feed
                # ends at the NUL, inside item 1.
                site.description_1 = b"Text\0\0 1"
            elif self.role == "template":
                site.template += b"\0<p>after the NUL</p>"
            else:
                site.pictures[0] = b"\0JPEG\0\0" * 40
            serve_site(server, site, self.variant)
            return proxy
        if f == "empty":
            if self.role == "feed":
                site.feed = lambda: b""
            elif self.role == "template":
                site.template = b""
            else:
                site.pictures[0] = b""
            serve_site(server, site, self.variant)
            return proxy
        if f == "too-large":
            # A sound document or picture, one byte over its bound.
            body = self.body(site)
            padded = body + b" " * (self.size_limit() + 1 - len(body))
            server.serve(*self.route_key(), route(padded))
            return proxy
        body = self.body(site)
        r = {"404": lambda: route(b"not found\n", 404),
             "500": lambda: route(b"failed\n", 500),
             "401": lambda: route(body, basicUser=USER.encode(),
                                  basicPass=RIGHT_PASSWORD.encode()),
             "redirect-loop": lambda: route(
                 b"", 302, location=self.address(site).encode()),
             "stall": lambda: route(body, stallAfter=len(body) // 2),
             "reset": lambda: route(body, resetAfter=len(body) // 2)}[f]()
        server.serve(*self.route_key(), r)
        return proxy

    def expected(self, site, good):
        """(reason pattern, None) for a failed run, or (None, the tree the
        new set should have, with its own path taken out) for a good one."""
        f, role = self.fault, self.role
        if f == "nul" and role == "feed":
            # Item 1 lost its end with the NUL: the page of item 0 alone.
            return None, {k: v for k, v in good.items()
                          if k.split("/")[0] not in ("1", "1.html")}
        if f == "nul" and role == "template":
            # The template ends at its NUL: the pages of the sound one.
            return None, good
        if f in ("nul", "empty") and role == "resource":
            new = dict(good)
            new["0/p0.jpg"] = site.pictures[0]
            return None, new
        if f == "empty" and role == "template":
            # An empty template makes empty pages, which reference nothing.
            new = {k: v for k, v in good.items()
                   if not k.startswith("TempImages/")}
            new.update({"0.html": b"", "1.html": b""})
            return None, new
        address = re.escape(self.address(site))
        if f == "empty":
            return address + ": no item in the feed", None
        if f == "unresolved":
            what = "proxy" if role == "feed" else "host"
            return address + ": %s not resolved" % what, None
        if f == "refused":
            # The feed's proxy refuses the connection; a template or a
            # picture on this machine is refused by the download itself,
            # before any connection.
            if role == "feed":
                return address + re.escape(": connection refused (%s)"
                                           % self.tried), None
            return address + re.escape(": a private address (%s)"
                                       % self.tried), None
        reason = {"404": "HTTP status 404", "500": "HTTP status 500",
                  "401": "HTTP status 401",
                  "redirect-loop": "too many redirects",
                  "stall": "timed out",
                  # libcurl's own text for a connection reset mid-body.
                  "reset": "Failure when receiving data from the peer|"
                           "Recv failure: Connection reset by peer",
                  "too-large": "body over %d bytes" % self.size_limit()}[f]
        return address + ": (%s)" % reason, None


def check_credentials(cell, server):
    """A 401 at the feed or the template came although the stored (wrong)
    credentials were offered; a resource's host is never offered them."""
    host, target = cell.route_key()
    sent = [h for line, rhost, rtarget, headers, *_ in server.requests()
            if rhost == host.encode() and rtarget == target.encode()
            for h in [dict((n.lower(), v) for n, v in headers)
                      .get(b"authorization")]]
    if cell.role == "resource":
        return None if not any(sent) else "credentials went to " + host
    return None if any(sent) else "no credentials were offered to " + host


def check_revalidation(cell, server, first_count):
    """The faulty run's requests for what the first run fetched carry
    If-None-Match exactly when the cache should have an entry for them."""
    first = {(host, target) for _, host, target, *_ in
             server.requests()[:first_count]}
    offered = (HOST.encode(), TEMPLATE_HOST.encode()) if cell.credentials \
        else ()
    for _, host, target, headers, *_ in server.requests()[first_count:]:
        if (host, target) not in first:
            continue
        conditional = any(n.lower() == b"if-none-match" for n, _ in headers)
        wanted = cell.variant == "cached" and host not in offered
        if conditional != wanted:
            return "%s%s asked %s If-None-Match" % (
                host.decode(), target.decode(),
                "without" if wanted else "with")
    return None


def run_cell(cell, build_dir, source_dir, top):
    """Runs one cell; what its faulty run gave, in one line, and a list of
    what went wrong (empty when the cell held)."""
    problems = []
    server = CellServer(source_dir)
    try:
        program = program_for(build_dir, os.path.join(top, cell.name.replace(
            "/", "-")), cell.credentials)
        proxy = "http://127.0.0.1:%d" % server.port
        site = Site()
        serve_site(server, site, cell.variant)
        status, err, _ = program.run(proxy, QUICK_SEC + 30)
        if status != 0 or err:
            return "-", ["the run over the sound site failed (%s): %s"
                         % (status, err.strip())]
        on_show = tree(program.dir(1))
        good = without_own_path(on_show, program.dir(1))
        first_count = len(server.requests())
        if cell.variant == "damaged":
            damage_cache(program)

        proxy = cell.apply(server, site, proxy)
        status, err, seconds = program.run(proxy, cell.limit_sec + 30)
        reason, new_set = cell.expected(site, good)
        lines = err.splitlines()
        if new_set is not None:
            if status != 0 or err:
                problems.append("exit status %s, %r instead of success"
                                % (status, err.strip()))
            got = tree(program.dir(2))
            if got is None or without_own_path(got, program.dir(2)) != \
                    new_set:
                problems.append("directory 2 does not hold the expected set")
            expected_names = ["1", "2"]
        else:
            if status != 1:
                problems.append("exit status %s instead of 1" % status)
            pattern = "talvenna-saver -D: " + reason
            if len(lines) != 1 or not re.fullmatch(pattern, lines[0]):
                problems.append("standard error %r does not match %r"
                                % (err, pattern))
            expected_names = ["1"]
        # The update lock that every run takes stays, empty, beside the sets.
        names = sorted(n for n in os.listdir(program.data)
                       if n != "update.lock")
        if names != expected_names:
            problems.append("the data folder holds %s instead of %s"
                            % (names, expected_names))
        if tree(program.dir(1)) != on_show:
            problems.append("the set on show changed")
        if seconds > cell.limit_sec:
            problems.append("the run took %.1f s, over %d s"
                            % (seconds, cell.limit_sec))
        if cell.fault == "401":
            problem = check_credentials(cell, server)
            if problem:
                problems.append(problem)
        problem = check_revalidation(cell, server, first_count)
        if problem:
            problems.append(problem)
        if os.listdir(program.cwd):
            problems.append("files appeared where the program was started")
        outcome = "exit %s in %5.1f s: %s" % (
            status, seconds, lines[0] if lines else "(nothing on stderr)")
    finally:
        server.stop()
    return outcome, problems


def main():
    if len(sys.argv) < 2:
        fail("usage: fault_matrix.py BUILD_DIR [CELL ...]")
    build_dir = os.path.abspath(sys.argv[1])
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    cells = [Cell(f, r, v) for v in VARIANTS for f in FAULTS for r in ROLES]
    if len(sys.argv) > 2:
        cells = [c for c in cells if c.name in sys.argv[2:]]
        if len(cells) != len(sys.argv) - 2:
            fail("unknown cell among " + " ".join(sys.argv[2:]))
    top = tempfile.mkdtemp(prefix="talvenna-faults-")
    results = {}

    def work(cell):
        try:
            results[cell.name] = run_cell(cell, build_dir, source_dir, top)
        except Exception as e:  # reported as the cell's failure
            results[cell.name] = "-", ["%s: %s" % (type(e).__name__, e)]

    try:
        threads = [threading.Thread(target=work, args=(c,)) for c in cells]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(top, ignore_errors=True)

    failed = False
    for cell in cells:
        outcome, problems = results[cell.name]
        print("%-32s %s" % (cell.name, outcome))
        if problems:
            failed = True
            print("FAIL %s: %s" % (cell.name, "; ".join(problems)),
                  file=sys.stderr)
    if failed:
        sys.exit(1)
    print("%d cells held" % len(cells))


if __name__ == "__main__":
    main()
