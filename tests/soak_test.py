#!/usr/bin/env python3
"""Restarts the saver again and again, killing it, against a site that
changes and fails on a schedule, and checks that every start shows a page.

Usage: soak_test.py BUILD_DIR [ROUNDS]

Runs `talvenna-saver /s` on a private X server of its own, with the
loopback test server as the HTTP proxy for the product's host names, for
ROUNDS (default 16) starts. Before each start the site takes the next step
of its schedule: a new feed and template, a feed that fails (500), or a new
feed whose pictures come so slowly that the saver's update is still under
way while the first pages are due. Each start is ended with SIGKILL at a
random moment after its first page was due, during its update more often
than not.

Whenever a complete set exists at a start, the screen must show a page of
a set (the template's colour) within 2.5 s of the start, never the waiting
page, however the last run ended and whatever its update is doing. The
seconds from each such start to its first page are printed, the longest
last.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from kill_test import HOST, PHOTOS, QUERY, Program, TestServer, fail
from kill_test import kill_at, reap_orphans, seeded_random

ITEMS = 12
SLOW_PICTURE_SEC = 0.4  # a slow update lasts ITEMS times this
PAGE_COLOUR = "#3A6B35"  # the template's background
FIRST_PAGE_SEC = 2.5


def serve_step(server, step, n):
    """The site of step `step` ("change", "slow" or "fail") of round `n`."""
    if step == "fail":
        server.serve(HOST, "/rss.html", b"down", status=500)
        return
    delay = SLOW_PICTURE_SEC if step == "slow" else 0.0
    items = "".join(
        "<item><pubDate>%d May</pubDate><title>Round %d item %d</title>"
        "<description>Text</description>"
        "<img_href>http://%s/r%d-%d.png</img_href><img_alt>P</img_alt></item>"
        % (i + 1, n, i, PHOTOS, n, i) for i in range(ITEMS))
    server.serve(HOST, "/rss.html", ("<rss>%s</rss>" % items).encode())
    server.serve(HOST, "/rss/rss_news_item.html" + QUERY,
                 ("<html><body style=\"margin:0;background:%s\">"
                  "<!-- round %d --><h1>{title}</h1>{description}</body>"
                  "</html>" % (PAGE_COLOUR, n)).encode())
    for i in range(ITEMS):
        server.serve(PHOTOS, "/r%d-%d.png" % (n, i), b"PNG%d" % i * 20,
                     delay=delay)


def start_xvfb(top):
    """A private X server; gives its process and display name."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
         "-screen", "0", "800x600x24"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(top, "xvfb.log"), "w"))
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        fail("Xvfb did not start")
    return proc, ":" + number


def colour_at(display, x, y):
    out = subprocess.run(
        ["import", "-display", display, "-window", "root", "-crop",
         "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
        capture_output=True, text=True).stdout
    return out.split()[-2].upper() if out.strip() else ""


def shows_page(display):
    return (colour_at(display, 2, 2) == PAGE_COLOUR and
            colour_at(display, 797, 597) == PAGE_COLOUR)


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: soak_test.py BUILD_DIR [ROUNDS]")
    build_dir = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 16
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rng = seeded_random()
    reap_orphans()

    top = tempfile.mkdtemp(prefix="talvenna-soak-")
    xvfb, display = start_xvfb(top)
    server = TestServer(source_dir)
    try:
        proxy = "http://127.0.0.1:%d" % server.port
        program = Program(build_dir, os.path.join(top, "run"),
                          DISPLAY=display, WAYLAND_DISPLAY="",
                          WEBKIT_DISABLE_COMPOSITING_MODE="1")
        schedule = ["change", "slow", "fail", "slow", "change", "fail"]
        firsts = []
        for n in range(rounds):
            step = schedule[n % len(schedule)]
            serve_step(server, step, n)
            had_set = program.choice() is not None
            started = time.monotonic()
            proc = program.start("/s", proxy)
            shown = None
            while time.monotonic() - started < FIRST_PAGE_SEC + 1:
                if proc.poll() is not None:
                    fail("round %d: the saver ended by itself: %s" % (
                        n, proc.stderr.read().decode(errors="replace")))
                if shows_page(display):
                    shown = time.monotonic() - started
                    break
                time.sleep(0.05)
            if had_set:
                if shown is None or shown > FIRST_PAGE_SEC:
                    fail("round %d (%s): a complete set was there, but no "
                         "page of it showed within %.1f s of the start"
                         % (n, step, FIRST_PAGE_SEC))
                firsts.append(shown)
            kill_at(proc, rng.uniform(0, ITEMS * SLOW_PICTURE_SEC / 2))
        if not firsts:
            fail("no start found a complete set")
        print("%d starts with a set showed their first page after %s s; "
              "the longest %.2f s" % (
                  len(firsts), " ".join("%.2f" % s for s in firsts),
                  max(firsts)))
    finally:
        server.stop()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait(timeout=10)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
