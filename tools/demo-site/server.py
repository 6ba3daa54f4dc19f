#!/usr/bin/env python3
"""The demo web site: answers on 127.0.0.1, as an HTTP proxy, for the
product's host and the demo picture host, from the files under www/<host>/.

Point the saver at it with http_proxy=http://127.0.0.1:PORT. The template
page gets the fonts and sizes of its presentation query filled in, as the
real site does. Prints "PORT <n>" on its first line of output.
"""
import argparse
import html
import os
import posixpath
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "www")
TEMPLATE = "/rss/rss_news_item.html"
TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css",
         ".jpg": "image/jpeg", ".png": "image/png"}


def safe_font(value):
    # Face names go into a CSS string inside the page: keep them inert.
    return html.escape(value.replace('"', "").replace("\\", ""))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "TalvennaDemo/1.0"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        host = (url.hostname or self.headers.get("Host", "")).split(":")[0].lower()
        path = posixpath.normpath(urllib.parse.unquote(url.path or "/"))
        if path.startswith("..") or "/.." in path or not host or "/" in host:
            return self.send_error(404)
        file = os.path.join(ROOT, host, path.lstrip("/"))
        if not os.path.isfile(file):
            return self.send_error(404)
        with open(file, "rb") as f:
            body = f.read()
        if path == TEMPLATE:
            query = urllib.parse.parse_qs(url.query)
            for key, marker, clean in (("fontitle", b"%FONTTITLE%", safe_font),
                                       ("sizetitle", b"%SIZETITLE%", int),
                                       ("fonttext", b"%FONTTEXT%", safe_font),
                                       ("sizetext", b"%SIZETEXT%", int)):
                try:
                    value = str(clean(query.get(key, [""])[0]))
                except ValueError:
                    value = "12"
                body = body.replace(marker, value.encode("utf-8"))
        self.send_response(200)
        self.send_header("Content-Type",
                         TYPES.get(os.path.splitext(file)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("demo-site: %s\n" % (fmt % args))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.verbose = args.verbose
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
