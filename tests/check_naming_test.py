#!/usr/bin/env python3
"""The naming check of check_naming.py on a small tree of its own.

The tree holds the project's .clang-tidy, a header reached through a layer
view of its build as the project's are, and a source with names of each
kind: the rule's, the design's and broken ones. The check must name exactly
the broken ones, each once, where they are in the source tree.
"""

import json
import os
import re
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_naming  # noqa: E402

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

HEADER = """\
#ifndef TALVENNA_CORE_SAMPLE_H_
#define TALVENNA_CORE_SAMPLE_H_

// The design's names.
struct Record {
  int m_nShowPeriod = 7;
  int m_nCurPage = -1;
};
enum : int { IDT_INPUT = 1, IDC_BROWSER = 1000 };

class Job {
 public:
  bool IsUpdating() const { return m_bUpdating; }
  int runs() const { return run_count_; }
  int public_field = 0;
  int badPublic = 0;
  int trailing_ = 0;

 private:
  bool m_bUpdating = false;
  int run_count_ = 0;
  int m_nRuns = 0;
  int no_suffix = 0;
};

#endif  // TALVENNA_CORE_SAMPLE_H_
"""

SOURCE = """\
#include "core/sample.h"

class CSaverApp {
 public:
  void SetTimer(int id, int elapse_ms);
  void KillTimer(int nId);
};
CSaverApp theApp;

constexpr int kPeriodMs = 1000;
constexpr int defaultPeriod = 2;
enum class Kind { kNone, other };

void CSaverApp::SetTimer(int id, int elapse_ms) {
  const int unit_box = id + elapse_ms;
  int pWidget = unit_box;
  static const int kOnce = pWidget;
  static const int twice = kOnce;
  (void)twice;
}

int do_it() { return kPeriodMs + defaultPeriod; }
"""

# The broken names, by file, that the check must report.
EXPECTED = {
    ('core/sample.h', 'badPublic'),
    ('core/sample.h', 'trailing_'),
    ('core/sample.h', 'm_nRuns'),
    ('core/sample.h', 'no_suffix'),
    ('core/sample.cc', 'nId'),
    ('core/sample.cc', 'defaultPeriod'),
    ('core/sample.cc', 'other'),
    ('core/sample.cc', 'pWidget'),
    ('core/sample.cc', 'twice'),
    ('core/sample.cc', 'do_it'),
}


class CheckNamingTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self._tmp.name, 'src')
        self.build = os.path.join(self.src, 'build')
        self.write('core/sample.h', HEADER)
        self.write('core/sample.cc', SOURCE)
        # Generated code in the build is not the project's own.
        self.write('build/generated.cc', 'int BadlyNamed_thing;\n')
        shutil.copy(os.path.join(PROJECT, '.clang-tidy'), self.src)
        view = os.path.join(self.build, 'layers', 'core')
        os.makedirs(view)
        os.symlink(os.path.join(self.src, 'core'), os.path.join(view, 'core'))
        entries = [{
            'directory': self.build,
            'file': os.path.join(self.src, name),
            'arguments': ['c++', '-std=c++20', '-I', view, '-c',
                          os.path.join(self.src, name)],
        } for name in ('core/sample.cc', 'build/generated.cc')]
        with open(os.path.join(self.build, 'compile_commands.json'), 'w',
                  encoding='utf-8') as f:
            json.dump(entries, f)

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(textwrap.dedent(text))

    def test_names_every_broken_name_once_and_lets_the_design_names_stand(self):
        found = check_naming.check(self.build, self.src, 2)
        names = [(path, re.search(r"'([^']+)'", text).group(1))
                 for path, _, text in found]
        self.assertEqual(len(names), len(set(names)), found)
        self.assertEqual(set(names), EXPECTED, found)


if __name__ == '__main__':
    unittest.main()
