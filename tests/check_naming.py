#!/usr/bin/env python3
"""The naming check: clang-tidy's identifier naming over the project's sources.

    tests/check_naming.py BUILD_DIR [-j JOBS]

Runs clang-tidy, with the .clang-tidy of the source tree (the rule and the
design's names it lets stand), on every file of BUILD_DIR's
compile_commands.json that lies in the source tree and not in the build,
JOBS at a time (all cores unless told). Headers are checked where the
sources include them. Prints each misnamed identifier once, with its file
and line in the source tree, and exits 1 when there is any; 2 when
clang-tidy cannot run.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

# A header is reached through a layer's view of the build
# (build/layers/<layer>/<folder>/x.h); it is reported where it is.
_VIEW = re.compile(r'/layers/[^/]+/')
_DIAGNOSTIC = re.compile(r'^(\S+?):(\d+):(\d+): (?:warning|error): (.*)$')


def sources(build_dir):
    """The files of the build's compilation database in the source tree."""
    with open(os.path.join(build_dir, 'compile_commands.json'),
              encoding='utf-8') as f:
        entries = json.load(f)
    build = os.path.realpath(build_dir) + os.sep
    found = []
    for e in entries:
        path = os.path.realpath(os.path.join(e['directory'], e['file']))
        if not path.startswith(build) and path not in found:
            found.append(path)
    return found


def source_path(path, build_dir, source_dir):
    """`path` of a diagnostic as a path of the source tree."""
    build = os.path.realpath(build_dir)
    if path.startswith(build + os.sep):
        rest = _VIEW.sub('/', path[len(build):], count=1)
        path = source_dir + rest
    return os.path.relpath(path, source_dir)


def tidy(path, build_dir):
    """clang-tidy's diagnostics for one file, as (file, line, text)."""
    # The build's -Werror would make clang's own warnings errors, which
    # are no concern of this check.
    run = subprocess.run(['clang-tidy', '--quiet', '--extra-arg=-Wno-error',
                          '-p', build_dir, path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, check=False)
    found = []
    for line in run.stdout.splitlines():
        m = _DIAGNOSTIC.match(line)
        if m:
            found.append((m.group(1), int(m.group(2)), m.group(4)))
    if run.returncode != 0 and not found:
        raise RuntimeError(f'clang-tidy failed on {path} '
                           f'(exit {run.returncode})')
    return found


def check(build_dir, source_dir, jobs):
    """Every diagnostic of the sources, once each, sorted."""
    found = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for result in pool.map(lambda p: tidy(p, build_dir),
                               sources(build_dir)):
            for path, line, text in result:
                found.add((source_path(path, build_dir, source_dir), line,
                           text))
    return sorted(found)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('build_dir')
    parser.add_argument('-j', '--jobs', type=int, default=os.cpu_count())
    args = parser.parse_args(argv)
    build_dir = os.path.realpath(args.build_dir)
    source_dir = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    try:
        found = check(build_dir, source_dir, args.jobs)
    except (OSError, RuntimeError) as e:
        print(f'check_naming: {e}', file=sys.stderr)
        return 2
    for path, line, text in found:
        print(f'{path}:{line}: {text}')
    if found:
        print(f'check_naming: {len(found)} misnamed identifiers (the rule: '
              'README, "Naming"; its exceptions: .clang-tidy)',
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
