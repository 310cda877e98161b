#!/usr/bin/env python3
"""Lists the engine's hook setters and fails on one that nothing outside the tests installs.

A hook is code that a library lets a higher one plug in. A setter left uncalled is a step the running
player skips without a word, so every hook setter needs a caller outside the tests, or a mark that says
why it has none.

What counts as a hook setter: a `Set<Name>(...)` declared in a header under Runtime/, Modules/, Managed/,
Game/ or Classes/ (Host/ stand-ins are not engine; headers under test folders are not either), where

    Name  matches  [A-Z]\\w*(Resolver|Provider|Serializer|Hook|Hooks|Interface|Handler|Source|Sink|
                   Callback|Callbacks|Factory|Function|Functor|Delegate|Loader|Ops|Services|Query|Lookup|
                   Dispatcher|Observer|Listener|Receiver|Registration|Startup|Shell|Links|Clock|Clocks|
                   Notifications)
          and a parameter carries behaviour: a function pointer, a std::function, or a type declared in
          the engine's headers as one of those, as a record holding them, as a class with virtual
          functions, or as an I-prefixed interface. `SetInitializationSource(int32_t)` stores a setting and
          `SetTargetAudioSource(track, AudioSource*)` links a component: neither installs code;
    or    a parameter is callable (a function pointer, a std::function or an alias of one), whatever the
          setter's name: `SetNetworkClocks(double (*)(), ...)` is a hook all the same.

Impl, Reader, Writer, Policy, Device, Mode and State are not in the pattern: Set...Impl is the private half
of a public setter, and the rest set values, streams or the current device object.

Callers: every call `Name(...)` in the sources that is not a declaration or definition of a function of
that name, and that passes something (`SetX(nullptr)` removes a hook, it installs none). A call counts only
where the running program gets to it: at load time (a registrar, a table), in main, or in a function that
is itself used from such a place, followed up by name. Anything under a `Tests/` folder, `Testing/`, `bench/`
or `fuzz/` is a test. Setters are matched by name, so two members of one name in different classes share
their callers.

Marks, in a comment on the declaration's line or in the comment block right above it:
    `Test seam: <why>`    only tests set it (a clock, a fake); the engine never needs to.
    `Module slot: <why>`  a module interface of Runtime/Foundation/Modules/ModuleInterfaces.h whose
                          module is not built yet; rejected anywhere else.
A marked setter that does have a caller outside tests fails as well: the mark no longer says the truth.

usage: check-hook-setters.py [source root]   (exit status 1 names each failing setter)
"""
import os
import re
import sys

ENGINE_DIRS = ('Runtime', 'Modules', 'Managed', 'Game', 'Classes')
TEST_PARTS = ('Tests', 'Testing', 'bench', 'fuzz')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.mm', '.inc', '.def', '.inl')
MODULE_SLOT_HEADER = 'Runtime/Foundation/Modules/ModuleInterfaces.h'

HOOK_NAME = re.compile(
    r'Set[A-Z]\w*(Resolver|Provider|Serializer|Hook|Hooks|Interface|Handler|Source|Sink|Callback|Callbacks|'
    r'Factory|Function|Functor|Delegate|Loader|Ops|Services|Query|Lookup|Dispatcher|Observer|Listener|'
    r'Receiver|Registration|Startup|Shell|Links|Clock|Clocks|Notifications)$')
CALLABLE = re.compile(r'\(\s*[*&]|std::function\b')
SETTER = re.compile(r'\bSet[A-Z]\w*(?=\s*\()')
MARK = re.compile(r'\b(Test seam|Module slot):\s*(\S.*)?')
# Words after which `Name(` is still an expression, not a declaration.
EXPRESSION_WORDS = {'return', 'co_return', 'co_yield', 'else', 'do', 'case', 'throw', 'not', 'and', 'or'}


def blank_comments_and_strings(text):
    """The text with comments and literals replaced by spaces, newlines kept, so offsets and lines hold."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * (j - i - 2) + (c if j - i >= 2 else ''))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def is_declaration(code, start):
    """Whether the name at `start` is declared or defined there rather than called or taken."""
    i = start
    # Step back over qualifiers: `Class::`, `ns::Class<T>::`.
    while True:
        j = i
        while j > 0 and code[j - 1].isspace():
            j -= 1
        if code[j - 2:j] != '::':
            break
        j -= 2
        while j > 0 and code[j - 1].isspace():
            j -= 1
        if j > 0 and code[j - 1] == '>':
            depth = 0
            while j > 0:
                j -= 1
                depth += {'>': 1, '<': -1}.get(code[j], 0)
                if depth == 0:
                    break
        while j > 0 and (code[j - 1].isalnum() or code[j - 1] == '_'):
            j -= 1
        i = j
    j = i
    while j > 0 and code[j - 1].isspace():
        j -= 1
    if j == 0:
        return False
    before = code[j - 1]
    if before == '.' or code[j - 2:j] == '->':
        return False
    if before == '~':
        return True
    if before.isalnum() or before == '_':
        k = j
        while k > 0 and (code[k - 1].isalnum() or code[k - 1] == '_'):
            k -= 1
        return code[k:j] not in EXPRESSION_WORDS
    if before in '*&':
        k = j - 1
        while k > 0 and code[k - 1] in '*& \t':
            k -= 1
        return k > 0 and (code[k - 1].isalnum() or code[k - 1] in '_>')
    return before == '>'


def parameters(code, open_paren):
    depth, i = 0, open_paren
    while i < len(code):
        if code[i] in '(<[{':
            depth += 1
        elif code[i] in ')>]}':
            depth -= 1
            if depth == 0:
                return code[open_paren + 1:i], i
        i += 1
    return code[open_paren + 1:], len(code)


def split_parameters(text):
    parts, depth, current = [], 0, ''
    for c in text:
        if c in '(<[{':
            depth += 1
        elif c in ')>]}':
            depth -= 1
        if c == ',' and depth == 0:
            parts.append(current.strip())
            current = ''
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return [p for p in parts if p != 'void']


def matching_brace(code, open_brace):
    depth = 0
    for i in range(open_brace, len(code)):
        if code[i] == '{':
            depth += 1
        elif code[i] == '}':
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def behaviour_types(headers):
    """Names declared as callables (aliases of function pointers or std::function) and the records and
    classes that carry behaviour (function pointer or callable members, virtual functions)."""
    callables, bodies = set(), {}
    for code in headers:
        for m in re.finditer(r'\busing\s+(\w+)\s*=\s*([^;]+);', code):
            if CALLABLE.search(m.group(2)):
                callables.add(m.group(1))
        for m in re.finditer(r'\btypedef\b[^;]*?\(\s*[*&]\s*(\w+)\s*\)', code):
            callables.add(m.group(1))
        for m in re.finditer(r'\btypedef\s+std::function\b[^;]*?(\w+)\s*;', code):
            callables.add(m.group(1))
        for m in re.finditer(r'\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{', code):
            open_brace = m.end() - 1
            bodies.setdefault(m.group(1), []).append(code[open_brace:matching_brace(code, open_brace)])
    member = re.compile(r'\b(' + '|'.join(sorted(callables)) + r')\b') if callables else None
    carriers = {name for name, texts in bodies.items()
                if any(CALLABLE.search(t) or re.search(r'\bvirtual\b', t) or (member and member.search(t))
                       for t in texts)}
    # Interfaces go by their I prefix, also where a header only declares them ahead.
    for code in headers:
        carriers.update(re.findall(r'\b(?:struct|class)\s+(I[A-Z]\w*)\b', code))
    return callables, carriers


def is_hook(name, params, callables, carriers):
    words = set(re.findall(r'\w+', params))
    if CALLABLE.search(params) or words & callables:
        return True
    return bool(HOOK_NAME.match(name)) and bool(words & carriers)


def is_test_path(path):
    return any(part in TEST_PARTS for part in path.split('/')[:-1])


def sources(root):
    skip = {'.git'}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if d not in skip and not (rel_folder == '.' and d.startswith('build')))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, '/'), path


def find_mark(lines, first, last):
    """A mark on the declaration's lines or in the comment block right above them."""
    for line in lines[first:last + 1]:
        m = MARK.search(line)
        if m and '//' in line[:m.start()] or m and '/*' in line[:m.start()]:
            return m
    i = first - 1
    while i >= 0:
        stripped = lines[i].strip()
        if not (stripped.startswith('//') or stripped.startswith('/*') or stripped.startswith('*')):
            break
        m = MARK.search(stripped)
        if m:
            return m
        i -= 1
    return None


CLEARING = {'nullptr', 'NULL', '0', '{}', 'false', '{nullptr}'}
CONTROL_WORDS = {'if', 'for', 'while', 'switch', 'catch', 'sizeof', 'decltype', 'alignof', 'requires'}
TRAILING_WORDS = {'const', 'override', 'final', 'noexcept', 'mutable', 'volatile'}


class Sources:
    """The code outside tests, and the question whether the running program gets to a point of it."""

    def __init__(self, texts):
        self.code = {rel: code for rel, (raw, code) in texts.items()
                     if not is_test_path(rel) and rel.split('/')[0] != 'Host'}
        self.openers = {}
        self.reach = {}

    def uses(self, name, call_only=False):
        """(file, offset) of every use of `name` that is no declaration of it."""
        word = re.compile(r'\b' + name + (r'(?=\s*\()' if call_only else r'\b'))
        for rel, code in self.code.items():
            if name not in code:
                continue
            for m in word.finditer(code):
                if not is_declaration(code, m.start()):
                    yield rel, m.start()

    def enclosing_function(self, rel, offset):
        """Name of the function whose body holds `offset`; '' at namespace or class scope, where a use runs
        as the program loads (a registrar, a table); None where the opener is not recognised."""
        code = self.code[rel]
        depth, i = 0, offset
        while i > 0:
            i -= 1
            c = code[i]
            if c == '}':
                depth += 1
            elif c == '{':
                if depth:
                    depth -= 1
                    continue
                name = self.opener(code, i)
                if name in ('', None):
                    return name
                if name != '-':
                    return name
        return ''

    def opener(self, code, brace):
        """What a `{` opens: a function's name, '-' for a block inside a function (if, loop, lambda,
        initialiser), '' for a namespace, class or enum, None if unknown."""
        j = brace
        while True:
            while j > 0 and code[j - 1].isspace():
                j -= 1
            k = j
            while k > 0 and (code[k - 1].isalnum() or code[k - 1] == '_'):
                k -= 1
            if k < j and code[k:j] in TRAILING_WORDS:
                j = k
                continue
            break
        head = code[max(0, j - 200):j]
        if re.search(r'\b(namespace|struct|class|union|enum)\b[^;{}()]*$', head) or re.search(r'extern\s*"[^"]*"\s*$', head):
            return ''
        if re.search(r'(=|return|\[[^\]]*\]|[;{}])\s*$', head) or re.search(r'\b(do|else|try)\s*$', head):
            return '-'
        if j == 0 or code[j - 1] != ')':
            # A trailing return type (`-> T {`) or a braced initialiser inside an expression.
            m = re.search(r'\)\s*->\s*[\w:<>,\s*&]+$', head)
            if not m:
                return '-' if code[j - 1:j] in ',(' else None
            j -= len(head) - m.start() - 1
        depth, k = 0, j - 1
        while k >= 0:
            depth += {')': 1, '(': -1}.get(code[k], 0)
            if depth == 0:
                break
            k -= 1
        before = code[:k].rstrip()
        if before.endswith(']'):
            return '-'  # a lambda
        m = re.search(r'(~?\w+)\s*(<[^<>()]*>)?$', before)
        if not m:
            return None
        name = m.group(1)
        if name in CONTROL_WORDS:
            return '-'
        # A member initialiser list: `Type::Type(...) : m_a(x), m_b(y) {`.
        rest = before[:m.start()].rstrip()
        if rest.endswith((',', ':')) and not rest.endswith('::'):
            ctor = re.search(r'(\w+)\s*\([^{};]*\)\s*(noexcept\s*)?:[^:{};][^{};]*$', code[:brace])
            return ctor.group(1) if ctor else None
        return name

    def reached(self, name, trail=()):
        """Whether something that runs uses `name`: a use at load time, in main, or in a function that is
        itself reached. Names are matched as words, so this errs towards 'reached'."""
        if name in self.reach:
            return self.reach[name]
        if name == 'main' or len(trail) > 8:
            return True
        self.reach[name] = False  # a cycle on its own reaches nothing
        result = False
        for rel, offset in self.uses(name):
            outer = self.enclosing_function(rel, offset)
            if outer in ('', None) or (outer not in trail and outer != name and self.reached(outer, trail + (name,))):
                result = True
                break
        self.reach[name] = result
        return result

    def callers(self, setter):
        """Call sites of `setter` that the running program reaches, and those it never does."""
        reached, unreached = [], []
        for rel, offset in self.uses(setter, call_only=True):
            code = self.code[rel]
            arguments, _ = parameters(code, code.index('(', offset))
            if all(a in CLEARING for a in split_parameters(arguments)):
                continue  # a removal installs nothing
            where = f'{rel}:{self.code[rel].count(chr(10), 0, offset) + 1}'
            outer = self.enclosing_function(rel, offset)
            if outer in ('', None) or self.reached(outer, (setter,)):
                reached.append(where)
            else:
                unreached.append(f'{where} in {outer}')
        return reached, unreached


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    texts = {}
    for rel, path in sources(root):
        with open(path, encoding='utf-8', errors='replace') as f:
            raw = f.read()
        texts[rel] = (raw, blank_comments_and_strings(raw))

    headers = {rel: code for rel, (raw, code) in texts.items()
               if rel.endswith(('.h', '.hpp')) and rel.split('/')[0] in ENGINE_DIRS and not is_test_path(rel)}
    callables, carriers = behaviour_types(headers.values())

    setters = {}   # name -> {'headers': [...], 'marks': [(header, line, kind, words)]}
    for rel, code in headers.items():
        lines = texts[rel][0].split('\n')
        for m in SETTER.finditer(code):
            if not is_declaration(code, m.start()):
                continue
            params, close = parameters(code, code.index('(', m.end()))
            name = m.group(0)
            if not is_hook(name, params, callables, carriers):
                continue
            first = code.count('\n', 0, m.start())
            last = code.count('\n', 0, close)
            entry = setters.setdefault(name, {'headers': [], 'marks': []})
            if rel not in entry['headers']:
                entry['headers'].append(rel)
            mark = find_mark(lines, first, last)
            if mark:
                entry['marks'].append((rel, first + 1, mark.group(1), (mark.group(2) or '').strip()))

    program = Sources(texts)
    callers = {name: program.callers(name) for name in setters}

    failures = []
    rows = []
    for name in sorted(setters):
        entry, (found, unreached) = setters[name], callers[name]
        marks = entry['marks']
        for header, line, kind, words in marks:
            if kind == 'Module slot' and header != MODULE_SLOT_HEADER:
                failures.append(f'{name} ({header}:{line}): "Module slot:" belongs only to the module '
                                f'interfaces of {MODULE_SLOT_HEADER}')
            if len(words.split()) < 2:
                failures.append(f'{name} ({header}:{line}): "{kind}:" needs a few words saying why')
        if found and marks:
            failures.append(f'{name} is marked "{marks[0][2]}:" but the engine calls it '
                            f'({", ".join(found[:3])}); drop the mark')
        if found:
            shown = ', '.join(found[:3]) + (f' (+{len(found) - 3})' if len(found) > 3 else '')
        elif marks:
            shown = f'{marks[0][2]}: {marks[0][3]}'
        else:
            shown = 'NO CALLER OUTSIDE TESTS'
            if unreached:
                shown += ' (only ' + ', '.join(unreached[:2]) + ', which nothing running calls)'
            failures.append(f'{name} ({", ".join(entry["headers"])}) has no caller outside tests: install '
                            f'it where the engine starts the subsystem, call directly, or mark it')
        rows.append((name, ', '.join(entry['headers']), shown))

    widths = [max(len(r[i]) for r in rows + [('setter', 'header', 'callers')]) for i in range(2)]
    print(f'{"setter":<{widths[0]}}  {"header":<{widths[1]}}  callers outside tests, or mark')
    for name, header, shown in rows:
        print(f'{name:<{widths[0]}}  {header:<{widths[1]}}  {shown}')
    print(f'{len(rows)} hook setters, {len(failures)} failing')
    for failure in failures:
        print(f'FAIL: {failure}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
