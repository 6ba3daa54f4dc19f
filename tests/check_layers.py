#!/usr/bin/env python3
"""Checks that no file includes a layer above its own.

    check_layers.py [SOURCE_DIR]

Reads the layer table SOURCE_DIR/layers.txt (SOURCE_DIR defaults to the
project this script belongs to) and every .h, .c and .cc file under the
folders of its layers, and prints one line for each include that the
file's layer may not make: a project header of a layer that is not below
it, a header of tests/ outside a test, or a toolkit header in a headless
layer. It also prints the allowances of the table that no file needs any
more, since each widens a layer's view. Exits 1 when it printed any of
these or the table cannot be read, else 0.

A layer may include what the build's view of it holds (talvenna_use_layer
in CMakeLists.txt reads the same table): its own folder, the layers it
uses and everything those may include, and the single headers it is
allowed. A file's layer is its top folder's, unless the table places it.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_ENDINGS = ('.h', '.c', '.cc')


class TableError(Exception):
    pass


class Table:
    def __init__(self):
        self.layers = []  # lowest first
        self.uses = {}  # layer -> layers it names
        self.headless = set()
        self.toolkit = set()  # system header folders
        self.allow = {}  # layer -> single headers above it
        self.allow_toolkit = {}  # file -> toolkit headers
        self.place = {}  # file -> layer

    def view(self, layer):
        """The folders and the single headers that `layer` may include."""
        folders, headers = {layer}, set(self.allow.get(layer, ()))
        for used in self.uses[layer]:
            more_folders, more_headers = self.view(used)
            folders |= more_folders
            headers |= more_headers
        return folders, headers


def read_table(path):
    table = Table()
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        words = line.split('#', 1)[0].split()
        if words[:1] == ['temporary']:
            words = words[1:]
        if not words:
            continue
        where = f'{path}:{number}'
        keyword, args = words[0], words[1:]
        if keyword == 'layer' and args:
            name, rest = args[0], args[1:]
            if name in table.uses:
                raise TableError(f'{where}: layer {name} is named twice')
            if rest[:1] == ['headless']:
                table.headless.add(name)
                rest = rest[1:]
            if rest[:1] == ['uses']:
                rest = rest[1:]
            elif rest:
                raise TableError(f'{where}: expected "uses" before {rest[0]}')
            for used in rest:
                if used not in table.uses:
                    raise TableError(f'{where}: {name} uses {used}, which no '
                                     'line above names as a layer')
            table.layers.append(name)
            table.uses[name] = rest
        elif keyword == 'toolkit':
            table.toolkit.update(args)
        elif keyword == 'allow' and len(args) >= 2:
            if args[0] not in table.uses:
                raise TableError(f'{where}: {args[0]} is not a layer above')
            for header in args[1:]:
                if '/' not in header:
                    raise TableError(f'{where}: {header} names no folder')
            table.allow.setdefault(args[0], set()).update(args[1:])
        elif keyword == 'allow-toolkit' and len(args) >= 2:
            table.allow_toolkit.setdefault(args[0], set()).update(args[1:])
        elif keyword == 'place' and len(args) == 2:
            if args[1] not in table.uses:
                raise TableError(f'{where}: {args[1]} is not a layer above')
            table.place[args[0]] = args[1]
        else:
            raise TableError(f'{where}: cannot read "{line.strip()}"')
    return table


def source_files(root, table):
    """The project-relative paths of the sources of the layers' folders."""
    found = []
    for layer in table.layers:
        for folder, _, names in os.walk(os.path.join(root, layer)):
            found += [os.path.relpath(os.path.join(folder, name), root)
                      for name in names if name.endswith(SOURCE_ENDINGS)]
    return sorted(found)


def unlisted_sources(root, files):
    """A line for each .cc that the CMakeLists.txt of its own folder does
    not name: sources are listed by name, and one left out would not be
    built, or its tests not run, without a word."""
    problems = []
    for rel in files:
        if not rel.endswith('.cc'):
            continue
        folder, name = os.path.split(rel)
        cmake = os.path.join(root, folder, 'CMakeLists.txt')
        if not os.path.exists(cmake):
            continue
        with open(cmake, encoding='utf-8') as f:
            if not re.search(r'(?<![\w.])' + re.escape(name) + r'(?![\w.])',
                             f.read()):
                problems.append(f'{rel}: not named in {folder}/CMakeLists.txt')
    return problems


def includes(path):
    """(line number, delimiter, header) of each #include of the file."""
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def check(root):
    """Returns the lines to print (empty when all is well) and how many
    files were read."""
    table = read_table(os.path.join(root, 'layers.txt'))
    project_folders = set(table.layers) | {'tests'} | {
        e.name for e in os.scandir(root) if e.is_dir()}
    needed_allowances = set()
    problems = []
    files = source_files(root, table)
    for rel in files:
        layer = table.place.get(rel, rel.split(os.sep)[0])
        folders, headers = table.view(layer)
        is_test = rel.endswith('_test.cc')
        for number, delimiter, header in includes(os.path.join(root, rel)):
            top = header.split('/')[0]
            closing = '>' if delimiter == '<' else '"'
            where = f'{rel}:{number}: includes {delimiter}{header}{closing}'
            if top in table.toolkit and layer in table.headless:
                if header in table.allow_toolkit.get(rel, ()):
                    needed_allowances.add(('allow-toolkit', rel, header))
                else:
                    problems.append(f'{where}, a toolkit header, in the '
                                    f'headless layer {layer}')
                continue
            if delimiter != '"' or '/' not in header:
                continue
            if top not in project_folders or top in folders:
                continue
            if top == 'tests' and is_test:
                continue
            if header in headers:
                if header in table.allow.get(layer, ()):
                    needed_allowances.add(('allow', layer, header))
                continue
            if top == 'tests':
                problems.append(f'{where}, test support, outside a test')
            else:
                problems.append(f'{where}, of {top}, which is not below '
                                f'{layer}')
    for layer, allowed in sorted(table.allow.items()):
        for header in sorted(allowed):
            if ('allow', layer, header) not in needed_allowances:
                problems.append(f'layers.txt: no file of {layer} includes '
                                f'{header} any more; drop its allowance')
    for rel, allowed in sorted(table.allow_toolkit.items()):
        for header in sorted(allowed):
            if ('allow-toolkit', rel, header) not in needed_allowances:
                problems.append(f'layers.txt: {rel} includes <{header}> no '
                                'more; drop its allowance')
    problems += unlisted_sources(root, files)
    for rel in sorted(table.place):
        if rel not in files:
            problems.append(f'layers.txt: {rel} is placed in a layer but '
                            'is not a source of any layer folder')
    return problems, len(files)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    try:
        problems, files = check(root)
    except (TableError, OSError) as e:
        print(e)
        return 1
    for line in problems:
        print(line)
    if problems:
        return 1
    print(f'{files} files: no include above its layer, every source listed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
