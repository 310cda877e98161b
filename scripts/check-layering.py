#!/usr/bin/env python3
"""Checks that every file includes only headers of libraries its own depends on.

Usage: check-layering.py <build>/layering.json <source root> [--exceptions FILE]

The description (written by cmake/Orvix.cmake) names each library with its source directories and its
public and private dependencies, each library's test executable with its test folder and what it links,
and the other executables with their sources and what they link. A header is owned by the library, test
executable or Testing/ whose directory is its nearest ancestor; a header nobody owns (a benchmark's or a
fuzz target's own) is read as part of whichever file includes it. The rules:

  - a header of library L may include headers of L and of the public closure of L's public dependencies
    (what L's users see through it);
  - a source of L may also include those of its private dependencies and their public closure;
  - a test, and an executable, may include headers of anything it links (the whole closure), and its own
    folder's; only tests (and executables marked as using test support) may include Testing/ and the test
    helpers of another library's tests when they link that library; those headers are then checked
    against the including test's closure.

Violations print as `file:line: includes <header> of <lib>, which <own> does not depend on`. The exceptions
file lists `file -> header` pairs that are let through; one that no longer occurs is an error too, so the
list only shrinks.
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.MULTILINE)
EXTENSIONS = ('.cpp', '.c', '.h', '.def', '.inl')
SOURCES = ('.cpp', '.c')
TESTING = 'Testing'


class Layering:
    def __init__(self, description, root):
        self.root = root
        self.public = {}
        self.deps = {}
        self.owners = {}      # directory relative to the root -> owner name
        self.tests = {}       # test executable -> its test folder
        self.tested = {}      # test executable -> the library it tests
        self.links = {}       # test or executable -> what it links
        self.testing = set()  # executables that may include Testing/
        for lib in description['libraries']:
            name = lib['name']
            self.public[name] = lib['public']
            self.deps[name] = lib['public'] + lib['private']
            for d in lib['dirs']:
                self.owners[d] = name
        for test in description['tests']:
            self.tests[test['name']] = test['dir']
            self.tested[test['name']] = test['library']
            self.links[test['name']] = test['links']
            self.owners[test['dir']] = test['name']
            self.testing.add(test['name'])
        self.executables = {}
        for exe in description['executables']:
            self.executables[exe['name']] = exe['sources']
            self.links[exe['name']] = exe['links']
            if exe.get('testing'):
                self.testing.add(exe['name'])
        self.owners[TESTING] = TESTING
        self.lines = {}
        self.files = {}
        self.public_closures = {}

    def owner(self, path):
        d = os.path.dirname(path)
        while d:
            if d in self.owners:
                return self.owners[d]
            d = os.path.dirname(d)
        return None

    def public_closure(self, lib):
        """The library and everything its public dependencies make visible, transitively."""
        if lib not in self.public_closures:
            seen = {lib}
            pending = list(self.public.get(lib, ()))
            while pending:
                d = pending.pop()
                if d not in seen:
                    seen.add(d)
                    pending.extend(self.public.get(d, ()))
            self.public_closures[lib] = seen
        return self.public_closures[lib]

    def link_closure(self, libs):
        seen = set()
        pending = list(libs)
        while pending:
            d = pending.pop()
            if d not in seen:
                seen.add(d)
                pending.extend(self.deps.get(d, ()))
        return seen

    def allowed_for_library(self, lib, path):
        if not path.endswith(SOURCES):
            return self.public_closure(lib)
        allowed = {lib}
        for d in self.deps[lib]:
            allowed |= self.public_closure(d)
        return allowed

    def is_file(self, path):
        if path not in self.files:
            self.files[path] = os.path.isfile(os.path.join(self.root, path))
        return self.files[path]

    def includes(self, path):
        """The repository files a file includes, with their line numbers."""
        if path not in self.lines:
            found = []
            here = os.path.dirname(path)
            try:
                with open(os.path.join(self.root, path), encoding='utf-8', errors='replace') as f:
                    text = f.read()
            except OSError:
                text = ''
            number, counted = 1, 0
            for m in INCLUDE.finditer(text):
                number += text.count('\n', counted, m.start())
                counted = m.start()
                name = m.group(1)
                # Quoted includes look beside the file first, then at the one include root.
                for candidate in (os.path.join(here, name), name):
                    candidate = os.path.normpath(candidate)
                    if not candidate.startswith('..') and self.is_file(candidate):
                        found.append((number, candidate))
                        break
            self.lines[path] = found
        return self.lines[path]

    def read_with_includer(self, owner, allowed, testing):
        """Whether a header is read as part of the file that includes it, whose rules then apply to its
        own includes: one nobody owns, and for a test Testing/ and the test helpers of what it links."""
        if owner is None:
            return True
        if not testing:
            return False
        return owner == TESTING or (owner in self.tested and self.tested[owner] in allowed)

    def check(self, path, own, allowed, testing, report, seen):
        """Checks the includes of one file read as part of `own`, and of the headers read with it."""
        if path in seen:
            return
        seen.add(path)
        for number, header in self.includes(path):
            owner = self.owner(header)
            if owner == own:
                continue
            if self.read_with_includer(owner, allowed, testing):
                self.check(header, own, allowed, testing, report, seen)
            elif owner not in allowed:
                report(path, number, header, owner, own)


def walk(root, directories):
    found = set()
    for top in directories:
        for d, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs.sort()
            for f in files:
                if f.endswith(EXTENSIONS):
                    found.add(os.path.relpath(os.path.join(d, f), root))
    return sorted(found)


def main(argv):
    args = list(argv[1:])
    exceptions_file = None
    if '--exceptions' in args:
        i = args.index('--exceptions')
        exceptions_file = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__.split('\n\n')[1] + '\n')
        return 2
    with open(args[0], encoding='utf-8') as f:
        description = json.load(f)
    root = os.path.abspath(args[1])
    if exceptions_file is None:
        exceptions_file = os.path.join(root, 'scripts', 'layering-exceptions.txt')
    exceptions = {}
    if os.path.isfile(exceptions_file):
        with open(exceptions_file, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                line = line.split('#', 1)[0].strip()
                if line:
                    source, arrow, header = (part.strip() for part in line.partition('->'))
                    if not (source and arrow and header):
                        print(f'{exceptions_file}:{number}: an exception reads `file -> header`')
                        return 2
                    exceptions[(source, header)] = number
    layering = Layering(description, root)

    violations = set()
    excused = set()

    def report(path, number, header, owner, own):
        if (path, header) in exceptions:
            excused.add((path, header))
        else:
            violations.add((path, number, f'{path}:{number}: includes {header} of {owner}, which {own} does not depend on'))

    executable_sources = set()
    for sources in layering.executables.values():
        executable_sources.update(sources)
    lib_dirs = [d for d, o in layering.owners.items() if o in layering.deps]
    for path in walk(root, lib_dirs + list(layering.tests.values())):
        own = layering.owner(path)
        if path in executable_sources and path.endswith(SOURCES):
            continue
        if own in layering.deps:
            allowed = layering.allowed_for_library(own, path)
            layering.check(path, own, allowed, False, report, set())
        elif own in layering.tests:
            allowed = layering.link_closure(layering.links[own])
            layering.check(path, own, allowed, True, report, set())
    for exe, sources in sorted(layering.executables.items()):
        allowed = layering.link_closure(layering.links[exe])
        seen = set()
        for path in sources:
            layering.check(path, exe, allowed, exe in layering.testing, report, seen)

    for _, _, line in sorted(violations):
        print(line)
    stale = sorted((n, s, h) for (s, h), n in exceptions.items() if (s, h) not in excused)
    for number, source, header in stale:
        print(f'{exceptions_file}:{number}: the exception {source} -> {header} no longer occurs; remove it')
    if violations or stale:
        print(f'{len(violations)} includes break the layering, {len(stale)} exceptions are stale.')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
