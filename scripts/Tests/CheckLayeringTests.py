#!/usr/bin/env python3
"""The layering check on a small tree of its own: which includes each rule lets through and which it
reports, and how the exceptions file is read."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-layering.py')

# base <- mid (public) <- top (public mid, private low) <- app; low stands apart. Each file lists what it
# includes.
DESCRIPTION = {
    'libraries': [
        {'name': 'base', 'dirs': ['Base'], 'public': [], 'private': []},
        {'name': 'low', 'dirs': ['Low'], 'public': [], 'private': []},
        {'name': 'mid', 'dirs': ['Mid'], 'public': ['base'], 'private': []},
        {'name': 'top', 'dirs': ['Top'], 'public': ['mid'], 'private': ['low']},
        {'name': 'app', 'dirs': ['App'], 'public': ['top'], 'private': []},
    ],
    'tests': [
        {'name': 'base_tests', 'library': 'base', 'dir': 'Base/Tests', 'links': ['base']},
        {'name': 'low_tests', 'library': 'low', 'dir': 'Low/Tests', 'links': ['low']},
        {'name': 'top_tests', 'library': 'top', 'dir': 'Top/Tests', 'links': ['top']},
    ],
    'executables': [
        {'name': 'tool', 'sources': ['Tools/Tool.cpp'], 'links': ['mid'], 'testing': False},
    ],
}
FILES = {
    'Base/Base.h': [],
    'Base/Detail/Inner.h': [],
    'Base/Base.cpp': ['Base/Base.h', 'Top/Top.h'],
    'Low/Low.h': [],
    'Low/Low.cpp': ['Low/Low.h', 'Base/Detail/Inner.h'],
    'Mid/Mid.h': ['Base/Base.h', 'Testing/Helper.h'],
    'Mid/Mid.cpp': ['Mid/Mid.h', 'Base/Detail/Inner.h'],
    # A header sees its public dependencies only; a source its private ones too.
    'Top/Top.h': ['Mid/Mid.h', 'Base/Base.h', 'Low/Low.h'],
    'Top/Top.cpp': ['Top/Top.h', 'Low/Low.h', 'Local.h'],
    'Top/Local.h': [],
    'App/App.h': ['Top/Top.h'],
    'App/App.cpp': ['App/App.h', 'Base/Base.h', 'Low/Low.h'],
    'Base/Tests/BaseHelpers.h': ['Base/Base.h'],
    # A test sees its whole link closure, Testing/ and the helpers of the tests of what it links.
    'Top/Tests/TopTests.cpp': ['Top/Top.h', 'Low/Low.h', 'Testing/Helper.h', 'Testing/Other.h',
                               'Base/Tests/BaseHelpers.h', 'App/App.h'],
    'Low/Tests/LowTests.cpp': ['Low/Low.h', 'Base/Tests/BaseHelpers.h'],
    'Testing/Helper.h': ['Base/Base.h'],
    'Testing/Other.h': ['App/App.h'],
    # A header nobody owns is read as part of its includer.
    'Tools/Tool.cpp': ['Mid/Mid.h', 'Local.h', 'Testing/Helper.h'],
    'Tools/Local.h': ['Top/Top.h'],
}
VIOLATIONS = [
    'App/App.cpp:3: includes Low/Low.h of low, which app does not depend on',
    'Base/Base.cpp:2: includes Top/Top.h of top, which base does not depend on',
    'Low/Low.cpp:2: includes Base/Detail/Inner.h of base, which low does not depend on',
    'Low/Tests/LowTests.cpp:2: includes Base/Tests/BaseHelpers.h of base_tests, which low_tests does not depend on',
    'Mid/Mid.h:2: includes Testing/Helper.h of Testing, which mid does not depend on',
    'Testing/Other.h:1: includes App/App.h of app, which top_tests does not depend on',
    'Tools/Local.h:1: includes Top/Top.h of top, which tool does not depend on',
    'Tools/Tool.cpp:3: includes Testing/Helper.h of Testing, which tool does not depend on',
    'Top/Tests/TopTests.cpp:6: includes App/App.h of app, which top_tests does not depend on',
    'Top/Top.h:3: includes Low/Low.h of low, which top does not depend on',
]


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        for path, includes in FILES.items():
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.root, path), 'w') as f:
                f.write('#pragma once\n' if path.endswith('.h') and not includes else '')
                f.writelines(f'#include "{i}"\n' for i in includes)
        # A header of the same name beside another file is that file's, not the one at the root.
        with open(os.path.join(self.root, 'Local.h'), 'w') as f:
            f.write('#include "App/App.h"\n')
        self.description = os.path.join(self.root, 'layering.json')
        with open(self.description, 'w') as f:
            json.dump(DESCRIPTION, f)
        self.exceptions = os.path.join(self.root, 'exceptions.txt')

    def tearDown(self):
        self.dir.cleanup()

    def run_check(self, exceptions=None):
        if exceptions is not None:
            with open(self.exceptions, 'w') as f:
                f.write(exceptions)
        done = subprocess.run([sys.executable, SCRIPT, self.description, self.root, '--exceptions', self.exceptions],
                              capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()

    def test_reports_each_include_its_rules_forbid(self):
        code, lines = self.run_check()
        self.assertEqual(code, 1)
        self.assertEqual(lines[:-1], VIOLATIONS)
        self.assertEqual(lines[-1], f'{len(VIOLATIONS)} includes break the layering, 0 exceptions are stale.')

    def test_passes_once_every_violation_is_excepted(self):
        listed = '# the lead removes these\n' + ''.join(
            f'{v.split(":")[0]} -> {v.split(" includes ")[1].split(" of ")[0]}\n' for v in VIOLATIONS)
        self.assertEqual(self.run_check(listed), (0, []))

    def test_an_exception_that_no_longer_occurs_fails(self):
        code, lines = self.run_check('Base/Base.cpp -> Top/Top.h\n\nApp/App.cpp -> Mid/Mid.h  # fixed since\n')
        self.assertEqual(code, 1)
        self.assertNotIn(VIOLATIONS[1], lines)
        self.assertIn(f'{self.exceptions}:3: the exception App/App.cpp -> Mid/Mid.h no longer occurs; remove it', lines)
        self.assertEqual(lines[-1], f'{len(VIOLATIONS) - 1} includes break the layering, 1 exceptions are stale.')


if __name__ == '__main__':
    unittest.main()
