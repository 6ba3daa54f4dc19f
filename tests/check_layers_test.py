#!/usr/bin/env python3
"""The include check of check_layers.py on small trees of its own.

Each test writes a layer table and a few sources into a temporary folder
and runs the check over it, so it proves that the check names what breaks
the table, and passes what keeps to it, without depending on the state of
the project's own tree.
"""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TABLE = """\
layer base  headless
layer mid   headless  uses base
layer ui              uses base
layer top             uses mid ui
toolkit gtk X11
"""


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.root = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(textwrap.dedent(text))

    def problems(self, table_tail=''):
        self.write('layers.txt', TABLE + table_tail)
        return check_layers.check(self.root)[0]

    def test_includes_of_the_layer_itself_and_all_below_it_pass(self):
        self.write('base/a.h', '#pragma once\n')
        self.write('mid/b.h', '#include "base/a.h"\n')
        self.write('top/c.cc', '#include "top/c.h"\n#include "mid/b.h"\n'
                               '#include "base/a.h"\n#include <string>\n')
        self.write('top/c.h', '#include "ui/d.h"\n')
        self.assertEqual(self.problems(), [])

    def test_an_include_of_a_layer_above_is_named_with_file_and_line(self):
        self.write('mid/b.cc', '#include "mid/b.h"\n\n#include "top/c.h"\n')
        self.write('ui/d.cc', '#include "mid/b.h"\n')
        self.assertEqual(self.problems(), [
            'mid/b.cc:3: includes "top/c.h", of top, which is not below mid',
            'ui/d.cc:1: includes "mid/b.h", of mid, which is not below ui'])

    def test_a_file_in_a_subfolder_belongs_to_its_top_folder(self):
        self.write('base/tool/e.cc', '#include "mid/b.h"\n')
        self.assertEqual(self.problems(), [
            'base/tool/e.cc:1: includes "mid/b.h", of mid, which is not '
            'below base'])

    def test_test_support_is_for_tests_only(self):
        self.write('base/a_test.cc', '#include "tests/temp_dir.h"\n')
        self.write('base/a.cc', '#include "tests/temp_dir.h"\n')
        self.assertEqual(self.problems(), [
            'base/a.cc:1: includes "tests/temp_dir.h", test support, '
            'outside a test'])

    def test_a_toolkit_header_is_named_only_in_a_headless_layer(self):
        self.write('mid/b.cc', '#include <gtk/gtk.h>\n#include <X11/Xlib.h>\n')
        self.write('ui/d.cc', '#include <gtk/gtk.h>\n')
        self.assertEqual(self.problems(), [
            'mid/b.cc:1: includes <gtk/gtk.h>, a toolkit header, in the '
            'headless layer mid',
            'mid/b.cc:2: includes <X11/Xlib.h>, a toolkit header, in the '
            'headless layer mid'])

    def test_allowances_admit_one_header_or_one_file_and_no_more(self):
        self.write('ui/d.cc', '#include "mid/b.h"\n#include "mid/other.h"\n')
        self.write('base/a.h', '#include <gtk/gtk.h>\n')
        self.write('base/f.h', '#include <gtk/gtk.h>\n')
        self.assertEqual(self.problems(
            'temporary allow ui mid/b.h\nallow-toolkit base/a.h gtk/gtk.h\n'), [
            'base/f.h:1: includes <gtk/gtk.h>, a toolkit header, in the '
            'headless layer base',
            'ui/d.cc:2: includes "mid/other.h", of mid, which is not below ui'])

    def test_an_allowance_reaches_the_layers_that_use_its_layer(self):
        self.write('top/c.cc', '#include "mid/b.h"\n')
        self.write('ui/d.cc', '#include "mid/b.h"\n')
        self.assertEqual(self.problems('allow ui mid/b.h\n'), [])

    def test_a_placed_file_is_checked_as_its_layer(self):
        self.write('mid/entry.cc', '#include "ui/d.h"\n#include "top/c.h"\n')
        self.assertEqual(self.problems('place mid/entry.cc ui\n'), [
            'mid/entry.cc:2: includes "top/c.h", of top, which is not below ui'])

    def test_allowances_that_no_file_needs_are_named(self):
        self.write('top/c.cc', '#include "mid/b.h"\n')
        self.assertEqual(self.problems(
            'allow mid top/c.h\nallow-toolkit base/a.h gtk/gtk.h\n'
            'place base/gone.cc mid\n'), [
            'layers.txt: no file of mid includes top/c.h any more; drop its '
            'allowance',
            'layers.txt: base/a.h includes <gtk/gtk.h> no more; drop its '
            'allowance',
            'layers.txt: base/gone.cc is placed in a layer but is not a '
            'source of any layer folder'])

    def test_a_source_its_folders_cmake_list_leaves_out_is_named(self):
        self.write('base/CMakeLists.txt',
                   'talvenna_folder(talvenna_base\n  SOURCES a.cc\n'
                   '  TESTS a_test.cc)\n')
        for name in ('a.cc', 'a_test.cc', 'b.cc', 'b_test.cc'):
            self.write('base/' + name, '')
        self.write('mid/c.cc', '')  # a folder without a list of its own
        self.assertEqual(self.problems(), [
            'base/b.cc: not named in base/CMakeLists.txt',
            'base/b_test.cc: not named in base/CMakeLists.txt'])

    def test_a_layer_may_use_only_layers_named_above_it(self):
        self.write('layers.txt', 'layer low uses high\nlayer high\n')
        with self.assertRaisesRegex(check_layers.TableError,
                                    'low uses high, which no line above'):
            check_layers.check(self.root)

    def test_a_line_it_cannot_read_is_an_error(self):
        self.write('layers.txt', TABLE + 'allow top\n')
        with self.assertRaisesRegex(check_layers.TableError,
                                    'layers.txt:6: cannot read "allow top"'):
            check_layers.check(self.root)


if __name__ == '__main__':
    unittest.main()
