#!/usr/bin/env python3
"""Prints how much of the project's headers is comment.

A line counts as comment when, apart from blanks, it holds only a comment
(// to the end of the line, or a line within /* ... */); the share is such
lines over the lines that are not blank, of every *.h that git tracks in the
current directory, or of the files named.

  tools/comment_share.py [--each] [FILE...]
"""

import subprocess
import sys


def comment_lines(text):
    """Returns (comment lines, lines not blank) of one file's text."""
    comments = 0
    lines = [line for line in text.splitlines() if line.strip()]
    in_block = False
    for line in lines:
        code = line.strip()
        if in_block:
            comments += 1
            if "*/" in code:
                in_block = False
            continue
        if code.startswith("//"):
            comments += 1
        elif code.startswith("/*"):
            comments += 1
            in_block = "*/" not in code[2:]
    return comments, len(lines)


def main(argv):
    each = "--each" in argv
    files = [a for a in argv if a != "--each"]
    if not files:
        files = subprocess.run(["git", "ls-files", "*.h"], check=True,
                               capture_output=True, text=True).stdout.split()
    total_comments = total_lines = 0
    for name in files:
        with open(name, encoding="utf-8") as f:
            comments, lines = comment_lines(f.read())
        total_comments += comments
        total_lines += lines
        if each:
            share = 100 * comments / lines if lines else 0
            print(f"{share:5.1f} % {comments:5} / {lines:5}  {name}")
    share = 100 * total_comments / total_lines if total_lines else 0
    print(f"{share:.1f} % of {total_lines} header lines not blank are comments "
          f"({total_comments}), {len(files)} files")


if __name__ == "__main__":
    main(sys.argv[1:])
