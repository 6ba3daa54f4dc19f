#!/usr/bin/env python3
"""Kills the program in the middle of its downloads and checks what is left.

Usage: kill_test.py BUILD_DIR -D|/s [KILLS]

Runs `talvenna-saver -D` against the loopback test server (as the HTTP
proxy for the product's host names), with a feed of 50 items whose
pictures come slowly enough that a whole run takes about 0.2 s, and kills
it with SIGKILL at KILLS (default 20) moments drawn evenly over a whole
run: before its cycle begins, while it empties its target, while it
fetches and writes, and after it is done. With /s it starts the saver on
the X display of $DISPLAY instead and kills it during its first update
step, from the cycle to the switch of sets. After every kill:

- every data directory that counts as a complete set (a page, and neither
  index.xml nor temp.html) is exactly a set that a run built whole, so the
  start-up choice, the newest such of 0, 1, 2 (the one completed last),
  is a complete set or none;
- the next `-D` succeeds, builds a whole set in the directory after that
  choice, and leaves the chosen set byte for byte as it was.

The pictures carry validators, so runs after the first take them from the
HTTP cache after a 304, and kills land while entries are written too.

Sets are compared with their own directory's path taken out of every file,
since pages hold the absolute paths of their local copies. Everything runs
in a temporary home; the program's data folder is its default one there.
"""

import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from scratch_saver import ScratchSaver, without_own_path
from scratch_saver import tree as read_tree

HOST = "www.talvenna.example"
PHOTOS = "photos.talvenna.example"
QUERY = ("?fontitle=Times%20New%20Roman&sizetitle=20"
         "&fonttext=Times%20New%20Roman&sizetext=12&imgh=3&imgw=4")
ITEMS = 50
PICTURE_DELAY_SEC = 0.002
WORKING_FILES = ("index.xml", "temp.html")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class TestServer:
    """tests/http_server.py, driven over its control protocol."""

    def __init__(self, source_dir):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(source_dir, "tests/http_server.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            fail("the test server did not start")
        self.port = int(line[1])

    def serve(self, host, target, body, delay=0.0, headers=b"", status=200):
        fields = ["SERVE", host.encode().hex(), target.encode().hex(),
                  str(status),
                  repr(delay), "-1", "-1", "", "", "", headers.hex(),
                  body.hex()]
        self.proc.stdin.write("\t".join(fields) + "\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline() != "OK\n":
            fail("the test server refused a route")

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def seeded_random():
    """A random source seeded from TALVENNA_KILL_SEED, else afresh; prints
    its seed so that a run can be repeated."""
    seed = int(os.environ.get("TALVENNA_KILL_SEED", random.randrange(1 << 30)))
    print("seed %d (TALVENNA_KILL_SEED repeats a run)" % seed, flush=True)
    return random.Random(seed)


def reap_orphans():
    """Makes this script the reaper of what a killed program leaves (its
    browser's helpers): PR_SET_CHILD_SUBREAPER."""
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)


def serve_site(server, variant):
    """A feed of ITEMS items with a picture each, and a template that names
    `variant`, so that sets of different runs differ."""
    items = "".join(
        "<item><pubDate>%d May</pubDate><title>Item %d</title>"
        "<description>Text %d</description>"
        "<img_href>http://%s/p%d.jpg</img_href><img_alt>P%d</img_alt></item>"
        % (i % 28 + 1, i, i, PHOTOS, i, i) for i in range(ITEMS))
    server.serve(HOST, "/rss.html", ("<rss>%s</rss>" % items).encode())
    server.serve(HOST, "/rss/rss_news_item.html" + QUERY,
                 ('<html><head><link rel="stylesheet" href="http://%s/s.css">'
                  "</head><body><!-- %s --><h1>{title}</h1><p>{pubDate}</p>"
                  "{description}</body></html>" % (HOST, variant)).encode())


def serve_static(server):
    """The style sheet and the pictures, with validators: a run keeps them in
    its HTTP cache and the next revalidates them, so that kills also land
    while an entry is written or a stored body is copied into a set. The
    feed and the template have none and are fetched whole: every run builds
    a set of its own."""
    tag = b'ETag: "static"\r\n'
    server.serve(HOST, "/s.css", b"h1 { color: #334 }", headers=tag)
    for i in range(ITEMS):
        server.serve(PHOTOS, "/p%d.jpg" % i, b"JPEG%d" % i * 50,
                     delay=PICTURE_DELAY_SEC, headers=tag)


def tree(path):
    """The files of `path` (scratch_saver.tree) with `path` itself taken
    out of the bytes, so that sets built in different folders compare."""
    files = read_tree(path)
    return None if files is None else without_own_path(files, path)


def counts_as_complete(path):
    """The start-up rule for a data directory."""
    try:
        names = os.listdir(path)
    except OSError:
        return False
    return (any(n.endswith(".html") for n in names) and
            not any(n in WORKING_FILES for n in names))


def describe(path):
    if not os.path.exists(path):
        return "missing"
    names = os.listdir(path)
    if not names:
        return "empty"
    if counts_as_complete(path):
        return "complete"
    pages = sum(n.endswith(".html") for n in names if n not in WORKING_FILES)
    return "unfinished" if pages else "without pages"


def next_target(choice):
    """The directory a run writes into after the start-up choice."""
    return 2 if choice == 1 else 1


class Program(ScratchSaver):
    def dirs(self):
        return [self.dir(i) for i in range(3)]

    def choice(self):
        """The newest complete set, by its directory's change time; of two
        changed at the same time, the lower index."""
        complete = [(os.stat(d).st_mtime_ns, -i, i)
                    for i, d in enumerate(self.dirs()) if counts_as_complete(d)]
        return max(complete)[2] if complete else None


def check_sets(program, references, when):
    for i, d in enumerate(program.dirs()):
        if counts_as_complete(d) and tree(d) not in references.values():
            fail("%s: directory %d counts as complete but is not a whole set"
                 % (when, i))


def next_run_succeeds(program, server, proxy, variant, references, when):
    choice = program.choice()
    chosen = tree(program.dirs()[choice]) if choice is not None else None
    serve_site(server, variant)
    status, err, _ = program.run(proxy, 60)
    if status != 0:
        fail("%s: the next run failed with %d: %s" % (when, status, err))
    target = next_target(choice)
    if tree(program.dirs()[target]) != references[variant]:
        fail("%s: the next run did not build a whole set in %d, the "
             "directory after the start-up choice %s" % (when, target, choice))
    if choice is not None and tree(program.dirs()[choice]) != chosen:
        fail("%s: the next run changed the set on show in %d"
             % (when, choice))
    check_sets(program, references, when + ", after the next run")


def kill_at(proc, seconds):
    """SIGKILL, after `seconds`, to the program and every process it
    started (the browser's helpers), which this script then reaps: it is
    their subreaper."""
    time.sleep(seconds)
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait(timeout=30)
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return


def saver_switch_seconds(program, server, proxy):
    """Starts the saver, waits until its first update step has switched to
    the new set (and deleted the old one), kills it and gives the seconds
    from its start to the switch."""
    choice = program.choice()
    target = program.dirs()[next_target(choice)]
    old = program.dirs()[choice] if choice is not None else None
    serve_site(server, "A")
    started = time.monotonic()
    proc = program.start("/s", proxy)
    while not (counts_as_complete(target) and
               (old is None or not os.path.exists(old))):
        if proc.poll() is not None:
            fail("the saver ended by itself: " +
                 proc.stderr.read().decode(errors="replace"))
        if time.monotonic() - started > 30:
            fail("the saver's first update did not switch within 30 s")
        time.sleep(0.005)
    seconds = time.monotonic() - started
    kill_at(proc, 0)
    return seconds


def kill_runs(program, server, proxy, references, kills, rng, arg, window):
    """Starts the program with `arg` `kills` times, kills it at a moment
    drawn from `window` (a pair of seconds), and checks what is left."""
    left = {}  # what the kills left in their targets, for the log
    for n in range(kills):
        # Half the -D runs find directory 1 gone, as after the saver's
        # rotation, so that both 1 and 2 are targets; the saver's own
        # rotation varies them by itself.
        if arg == "-D" and n % 2 == 1:
            shutil.rmtree(program.dirs()[1], ignore_errors=True)
        moment = rng.uniform(*window)
        when = "kill %d of %s at %.3f s" % (n + 1, arg, moment)
        serve_site(server, "A")
        target = next_target(program.choice())
        kill_at(program.start(arg, proxy), moment)
        state = describe(program.dirs()[target])
        left[state] = left.get(state, 0) + 1
        check_sets(program, references, when)
        next_run_succeeds(program, server, proxy, "B", references, when)
    print("%d kills of %s left their targets: %s" % (kills, arg, ", ".join(
        "%s %d" % item for item in sorted(left.items()))))


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ("-D", "/s"):
        fail("usage: kill_test.py BUILD_DIR -D|/s [KILLS]")
    build_dir = os.path.abspath(sys.argv[1])
    arg = sys.argv[2]
    kills = int(sys.argv[3]) if len(sys.argv) == 4 else 20
    if arg == "/s" and not os.environ.get("DISPLAY"):
        fail("the saver needs an X display: run under xvfb-run")
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rng = seeded_random()
    reap_orphans()
    top = tempfile.mkdtemp(prefix="talvenna-kill-")
    server = TestServer(source_dir)
    try:
        proxy = "http://127.0.0.1:%d" % server.port
        serve_static(server)

        # Whole sets of each variant, built once without a kill.
        references = {}
        reference = Program(build_dir, os.path.join(top, "reference"))
        cycle_sec = 0.0
        for variant in ("A", "B"):
            shutil.rmtree(reference.data, ignore_errors=True)
            serve_site(server, variant)
            status, err, seconds = reference.run(proxy, 60)
            if status != 0:
                fail("a run without a kill failed: " + err)
            references[variant] = tree(reference.dirs()[1])
            cycle_sec = max(cycle_sec, seconds)
        print("a whole -D run takes %.2f s" % cycle_sec)

        program = Program(build_dir, os.path.join(top, "run"))
        if arg == "-D":
            window = (0, cycle_sec)
        else:
            # The saver's update starts once its window is up and ends with
            # the switch: the moments cover the cycle and the switch.
            status, err, _ = program.run(proxy, 60)
            if status != 0:
                fail("a run without a kill failed: " + err)
            switch_sec = saver_switch_seconds(program, server, proxy)
            print("the saver's first update has switched after %.2f s"
                  % switch_sec)
            window = (max(0, switch_sec - 1.2 * cycle_sec), switch_sec)
        kill_runs(program, server, proxy, references, kills, rng, arg, window)

        if os.listdir(program.cwd):
            fail("files appeared where the program was started: " +
                 ", ".join(os.listdir(program.cwd)))
        print("every start-up choice a whole set or none")
    finally:
        server.stop()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
