#!/usr/bin/env python3
"""Checks the structure of the production sources of src/ and fails on any fault.

Production files are the sources that CMakeLists.txt and the files.cmake it includes give to
the programs (exid, exid-nl) and the libraries they link (exid_core, exid_archives), and the
headers those sources reach through quoted includes. Test, fuzz and bench sources, and the
headers only they include, are not production. The rules:

  include-flow    a folder includes its own headers and those to its right in
                  run -> exid -> search -> report -> classify -> {messages, platform} -> dos;
                  messages and platform include nothing of ours but dos. exid/verdict.h, the
                  library's record that the report's writers format, ranks below them all: any
                  file may include it, and it includes nothing of ours. This one rule holds for
                  every file under src/, the tests beside the code included.
  include-circle  no circle of includes between files (quoted includes, resolved in src/), a
                  header and the files that implement it counting as one (x.h with x.cc, or
                  with x_posix.cc where there is no x_posix.h; a header of no file of its own
                  that one source file alone includes is part of that file's unit): x.cc
                  including y.h while y.cc includes x.h is a circle, as is x.h including y.h
                  including x.h.
  platform-share  src/platform holds at most 35 % of the non-blank production lines (a line
                  is counted when it holds anything but white space, comments included).
  function-length no function over 60 lines, counted from the first line of its declaration
                  (a template line included) to the line of its closing brace, both included;
                  lambdas are part of the function they are written in. Braces in strings,
                  character literals, comments and preprocessor lines are not counted.
  shared-state    a header declares no non-const extern variable and defines no non-const
                  variable at namespace scope (inline or not), no non-const static data member
                  and no non-const static local in an inline function; const and constexpr
                  are fine. A .cc file's own statics are its own.

Prints each violation as `path:line: what`, then the production lines per folder and a
summary; exits 1 on any violation.
Usage: check_structure.py [--rules RULE,...] [repository root, default: the one of this script]
"""

import argparse
import os
import re
import sys

FLOW = {"run": 6, "exid": 5, "search": 4, "report": 3, "classify": 2, "messages": 1, "platform": 1, "dos": 0}
# Files ranked apart from their folder: below every folder, they include nothing of ours.
FILE_RANK = {"exid/verdict.h": -1}
PRODUCTION_TARGETS = {"exid", "exid-nl", "exid_core", "exid_archives"}
RULES = ["include-flow", "include-circle", "platform-share", "function-length", "shared-state"]
PLATFORM_SHARE_LIMIT = 35.0
FUNCTION_LINE_LIMIT = 60
SOURCE_SUFFIXES = (".cc", ".cpp", ".h", ".hpp")


# ---- Which files are production: read from the CMake files ----

def cmake_commands(text):
    """The commands of a CMake text as (name, argument words), comments and quotes dropped."""
    text = re.sub(r"#[^\n]*", "", text)
    commands = []
    for match in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        words = [w.strip('"') for w in text[match.end():i - 1].split()]
        commands.append((match.group(1).lower(), words))
    return commands


def read_cmake(root, path, seen):
    """The commands of `path` with those of the files it includes in their place."""
    full = os.path.join(root, path)
    if full in seen or not os.path.isfile(full):
        return []
    seen.add(full)
    with open(full, encoding="utf-8", errors="replace") as f:
        commands = []
        for name, words in cmake_commands(f.read()):
            if name == "include" and words and words[0].endswith(".cmake"):
                commands += read_cmake(root, words[0], seen)
            else:
                commands.append((name, words))
        return commands


def production_sources(root):
    """The source files (relative to root) that go into the programs and their libraries."""
    variables, sources = {}, set()

    def expand(words):
        out = []
        for word in words:
            ref = re.fullmatch(r"\$\{(\w+)\}", word)
            out += variables.get(ref.group(1), []) if ref else [word]
        return out

    def add(words):
        sources.update(w for w in expand(words) if w.endswith(SOURCE_SUFFIXES))

    for name, words in read_cmake(root, "CMakeLists.txt", set()):
        if not words:
            continue
        if name == "set":
            variables[words[0]] = expand(words[1:])
        elif name == "list" and len(words) > 1 and words[0].upper() == "APPEND":
            variables[words[1]] = variables.get(words[1], []) + expand(words[2:])
        elif name in ("add_library", "add_executable", "target_sources") \
                and words[0] in PRODUCTION_TARGETS:
            add(words[1:])
        elif name == "set_property" and len(words) > 3 and words[0] == "TARGET" \
                and words[1] in PRODUCTION_TARGETS and "SOURCES" in words:
            add(words[words.index("SOURCES") + 1:])
    return {os.path.normpath(s) for s in sources if s.startswith("src/")}


# ---- Reading a C++ file ----

def literal_end(text, start):
    """Where the string or character literal opened at `start` ends, past its closing quote (at
    the end of the line when it has none)."""
    quote, j = text[start], start + 1
    while j < len(text) and text[j] not in quote + "\n":
        j += 2 if text[j] == "\\" else 1
    return j + 1


def blank_code(text):
    """The text with comments, string and character literals and preprocessor lines blanked
    (newlines kept, so offsets and line numbers stay), quotes of literals kept."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and text[j] != "\n":
                j = j + 2 if text[j] == "\\" else j + 1
            # A comment opened on a directive line runs on past it.
            comment = text.find("/*", i, j)
            if comment >= 0 and text.find("*/", comment, j) < 0:
                j = comment
            blank(i, min(j, n))
            i = j
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == '"':
            prefix = re.search(r"(?:u8|u|U|L)?R$", text[max(0, i - 3):i])
            raw = re.match(r'"([^()\\\s]{0,16})\(', text[i:]) if prefix else None
            if raw:
                end = text.find(")" + raw.group(1) + '"', i)
                j = n if end < 0 else end + len(raw.group(1)) + 2
            else:
                j = literal_end(text, i)
            blank(i + 1, min(j, n) - 1)
            i = j
        elif c == "'":
            token = re.search(r"[0-9A-Za-z_.']*$", text[max(0, i - 64):i]).group(0)
            if token[:1].isdigit():
                i += 1  # a digit separator
                continue
            j = literal_end(text, i)
            blank(i + 1, min(j, n) - 1)
            i = j
        else:
            i += 1
    return "".join(out)


def strip_template_prefix(head):
    """The head without leading `template <...>` clauses and attributes."""
    while True:
        head = head.lstrip()
        if head.startswith("[["):
            end = head.find("]]")
            head = head[end + 2:] if end >= 0 else ""
            continue
        match = re.match(r"template\s*<", head)
        if not match:
            return head
        depth, i = 1, match.end()
        while i < len(head) and depth:
            depth += {"<": 1, ">": -1}.get(head[i], 0)
            i += 1
        head = head[i:]


def ends_as_function(head):
    """True when a head before `{` ends as a function signature: `)` and qualifiers."""
    last = head.rfind(")")
    if last < 0:
        return False
    after = head[last + 1:]
    return re.fullmatch(r"(?:\s|const\b|volatile\b|noexcept\b|override\b|final\b|mutable\b|&)*"
                        r"(?:->[^{};=]*)?", after) is not None


def brace_kind(head, inside):
    """What a `{` opens, from the text before it since the last statement and the scope it
    is in: a namespace, a class body, a function body or anything else (a block, a list)."""
    if inside in ("function", "block"):
        return "block"
    if inside == "list":
        return "list"
    head = re.sub(r"^\s*(?:(?:public|private|protected)\s*:(?!:))+", "", head)
    bare = strip_template_prefix(head)
    if re.match(r"(?:inline\s+)?namespace\b|extern\s*\"\"\s*$", bare):
        return "namespace"
    if ends_as_function(bare):
        return "function"
    if re.match(r"(?:typedef\s+)?(?:class|struct|union|enum)\b", bare) and "=" not in bare:
        return "class"
    return "list"


def function_name(head):
    """The name a function's head gives it, for the message."""
    for match in re.finditer(r"((?:[A-Za-z_~][\w]*\s*::\s*)*(?:operator\s*[^\s(]+|[A-Za-z_~]\w*))"
                             r"\s*\(", head):
        if match.group(1) not in ("decltype", "alignas", "noexcept", "__attribute__"):
            return re.sub(r"\s+", "", match.group(1))
    return "lambda" if "[" in head else "?"


class parsed_file:
    """The functions of a file and its statements, each with the kind of scope it is in."""

    def __init__(self, text):
        self.code = blank_code(text)
        self.line_starts = [0] + [m.end() for m in re.finditer("\n", self.code)]
        self.functions = []   # (first line, last line, name)
        self.statements = []  # (scope kind, offset, text)
        self._parse()

    def line_of(self, offset):
        lo, hi = 0, len(self.line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.line_starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    def _parse(self):
        code = self.code
        # Each scope: [kind, start of the current statement, paren depth, head offset, name]
        scopes = [["namespace", 0, 0, 0, ""]]
        for i, c in enumerate(code):
            scope = scopes[-1]
            if c in "([":
                scope[2] += 1
            elif c in ")]":
                scope[2] = max(0, scope[2] - 1)
            elif c == ";" and scope[2] == 0:
                self._statement(scope, i)
                scope[1] = i + 1
            elif c == "{":
                head = code[scope[1]:i]
                kind = "list" if scope[2] and scope[0] != "function" and scope[0] != "block" \
                    else brace_kind(head, scope[0])
                if kind == "block" and scope[0] in ("function", "block"):
                    self._statement(scope, i)
                start = scope[1] + len(head) - len(head.lstrip())
                start += len(re.match(r"(?:(?:public|private|protected)\s*:(?!:)\s*)*",
                                      code[start:i]).group(0))
                scopes.append([kind, i + 1, 0, start,
                               function_name(head) if kind == "function" else ""])
            elif c == "}" and len(scopes) > 1:
                self._statement(scope, i)
                kind, _, _, start, name = scopes.pop()
                if kind == "function":
                    self.functions.append((self.line_of(start), self.line_of(i), name))
                if kind in ("function", "namespace", "block"):
                    scopes[-1][1] = i + 1
        # Braces that do not balance leave a scope open: the file cannot be read as C++.
        self.unbalanced = self.line_of(scopes[-1][3]) if len(scopes) > 1 else None

    def _statement(self, scope, end):
        text = self.code[scope[1]:end]
        if text.strip():
            offset = scope[1] + len(text) - len(text.lstrip())
            self.statements.append((scope[0], offset, text.strip()))


# ---- The shared-state rule ----

def collapse(text, open_c, close_c):
    """The text with everything inside balanced open_c/close_c pairs removed."""
    out, depth = [], 0
    for c in text:
        if c == open_c:
            if depth == 0:
                out.append(open_c)
            depth += 1
        elif c == close_c and depth:
            depth -= 1
            if depth == 0:
                out.append(close_c)
        elif depth == 0:
            out.append(c)
    return "".join(out)


NOT_A_VARIABLE = re.compile(
    r"(?:using|typedef|static_assert|friend|namespace|class|struct|union|enum|concept|return|"
    r"template|public|private|protected|extern\s*\"\"\s*$)\b")


def mutable_variable(statement):
    """The name of the variable a statement declares when it is not const, else None."""
    text = strip_template_prefix(statement)
    if not text or NOT_A_VARIABLE.match(text) or text.startswith("extern \"\""):
        return None
    text = re.sub(r"\[\[.*?\]\]", " ", text)
    text = collapse(collapse(text, "{", "}"), "[", "]")
    # The initializer says nothing of the type.
    for marker in ("=", "{"):
        cut = text.find(marker)
        if cut >= 0 and not text.startswith("operator", max(0, cut - 8)):
            text = text[:cut]
    paren = text.find("(")
    if paren >= 0:
        inner = text[paren + 1:].lstrip()
        if not inner.startswith(("*", "&")):
            return None  # a function declaration
        text = collapse(text, "(", ")") + " " + inner.split(")")[0]
    text = re.sub(r"\bdecltype\s*\(\)", " decltype ", text)
    text = collapse(text, "<", ">")
    tokens = re.findall(r"[A-Za-z_]\w*|\*|&&?|::", text)
    names = [t for t in tokens if re.fullmatch(r"[A-Za-z_]\w*", t)]
    if not names or "constexpr" in tokens:
        return None
    # The const that binds the variable itself comes after its last pointer or reference.
    last_indirection = max((k for k, t in enumerate(tokens) if t in ("*", "&", "&&")), default=-1)
    if "const" in tokens[last_indirection + 1:] or tokens[-1] in ("*", "&", "&&", "::"):
        return None
    if len(names) < 2 and last_indirection < 0:
        return None  # a lone word: a macro, a label, an expression
    return names[-1]


def shared_state_faults(parsed):
    """(line, what) for each variable of a header that is not const: at namespace scope, or
    static in a class or in an inline function."""
    for scope, offset, text in parsed.statements:
        flat = text.replace("\n", " ")
        static = re.match(r"(?:inline\s+)?(?:static|thread_local)\b(?!_)", flat)
        if scope != "namespace" and not (scope in ("class", "function", "block") and static):
            continue
        name = mutable_variable(flat)
        if name:
            where = {"namespace": "at namespace scope", "class": "as a static member"}.get(
                scope, "as a static local")
            what = "declares" if re.match(r"extern\b", flat) else "defines"
            yield (parsed.line_of(offset),
                   f"shared mutable state: the header {what} `{name}` {where}, not const")


# ---- The include rules ----

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def quoted_includes(text, path, src):
    """(line, include as written, resolved file relative to src or None) for each include."""
    for match in INCLUDE.finditer(text):
        name = match.group(1)
        line = text.count("\n", 0, match.start()) + 1
        resolved = None
        for base in (os.path.dirname(path), ""):
            candidate = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(os.path.join(src, candidate)):
                resolved = candidate
                break
        yield line, name, resolved


def folder_of(path):
    """The folder of src/ that a path relative to it lies in."""
    return path.split("/", 1)[0] if "/" in path else ""


def flow_fault(source, target):
    """What is wrong with `source` including `target`, or None."""
    here, there = folder_of(source), folder_of(target)
    if here not in FLOW:
        return f"folder not in the flow: {here or '(src)'}"
    if there not in FLOW:
        return f"includes {target}, in a folder not in the flow"
    rank_here = FILE_RANK.get(source, FLOW[here])
    rank_there = FILE_RANK.get(target, FLOW[there])
    if (here == there and source not in FILE_RANK) or rank_there < rank_here:
        return None
    return f"include against the flow: {here} includes {target}"


def include_circles(graph):
    """Each circle of includes once: the strongly connected components of more than one node
    (Tarjan's walk; the graphs are a few hundred files at most)."""
    index, low, stack, on_stack, circles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for child in sorted(graph.get(node, {})):
            if child not in index:
                visit(child)
                low[node] = min(low[node], low[child])
            elif child in on_stack:
                low[node] = min(low[node], index[child])
        if low[node] == index[node]:
            component = []
            while not component or component[-1] != node:
                component.append(stack.pop())
                on_stack.discard(component[-1])
            if len(component) > 1:
                circles.append(sorted(component))

    sys.setrecursionlimit(max(sys.getrecursionlimit(), 4 * len(graph) + 100))
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return circles


def circle_path(graph, members):
    """One circle through the first member of a component, as a list of nodes."""
    start, inside = members[0], set(members)
    previous, queue = {start: None}, [start]
    for node in queue:
        for child in sorted(graph.get(node, {})):
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child in inside and child not in previous:
                previous[child] = node
                queue.append(child)
    return members


def units_of(graph):
    """The unit of each file: a header and the files that implement it are one (x.h with x.cc,
    or with x_posix.cc, x_none.cc where there is no x_posix.h). A header with no file of its
    own that one source file alone includes is a part of that file's unit."""
    unit = {}
    for path in graph:
        folder, name = os.path.split(path)
        stem = os.path.splitext(name)[0]
        unit[path] = os.path.join(folder, stem)
        if not name.endswith((".h", ".hpp")):
            headers = sorted((os.path.splitext(os.path.basename(p))[0] for p in graph
                              if os.path.dirname(p) == folder and p.endswith((".h", ".hpp"))),
                             key=len, reverse=True)
            for header in headers:
                if stem == header or stem.startswith(header + "_"):
                    unit[path] = os.path.join(folder, header)
                    break
    implemented = {unit[p] for p in graph if not p.endswith((".h", ".hpp"))}
    for path in graph:
        if path.endswith((".h", ".hpp")) and unit[path] not in implemented:
            includers = [p for p in graph if path in graph[p]]
            if len(includers) == 1 and not includers[0].endswith((".h", ".hpp")):
                unit[path] = unit[includers[0]]
    return unit


def source_files(src):
    """Every C++ file under src, relative to it."""
    for folder, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), src)


# ---- The checks ----

def check(root, rules):
    src = os.path.join(root, "src")
    sources = {os.path.relpath(os.path.join(root, s), src) for s in production_sources(root)}
    texts, includes = {}, {}
    queue = sorted(s for s in sources if os.path.isfile(os.path.join(src, s)))
    production = set(queue)
    for path in queue:
        with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
        includes[path] = list(quoted_includes(texts[path], path, src))
        for _, _, target in includes[path]:
            if target and target not in production:
                production.add(target)
                queue.append(target)

    faults = {rule: [] for rule in RULES}
    # The flow holds for the tests beside the code too.
    for path in sorted(set(source_files(src)) - production):
        with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
            for line, name, target in quoted_includes(f.read(), path, src):
                fault = target and flow_fault(path, target)
                if fault:
                    faults["include-flow"].append((path, line, fault))
    graph = {}
    for path in sorted(production):
        graph[path] = {}
        for line, name, target in includes[path]:
            if target is None:
                continue
            graph[path].setdefault(target, line)
            fault = flow_fault(path, target)
            if fault:
                faults["include-flow"].append((path, line, fault))

    # Circles between units: a header and its implementation count as one.
    unit = units_of(graph)
    modules = {}
    for path in sorted(production):
        here = unit[path]
        modules.setdefault(here, {})
        for target, line in graph[path].items():
            there = unit[target]
            if there != here:
                modules[here].setdefault(there, (path, line, target))
    for members in include_circles(modules):
        circle = circle_path(modules, members)
        hops = [modules[a][b] for a, b in zip(circle, circle[1:])]
        others = sorted(set(members) - set(circle))
        faults["include-circle"].append(
            (hops[0][0], hops[0][1], "include circle: "
             + ", ".join(f"{os.path.basename(p)} includes {t}" for p, _, t in hops)
             + (f" (with {', '.join(others)} in the same circle)" if others else "")))

    lines = {}
    for path in production:
        folder = folder_of(path) or "(src)"
        lines[folder] = lines.get(folder, 0) + sum(1 for l in texts[path].splitlines() if l.strip())
    total = sum(lines.values())
    share = 100.0 * lines.get("platform", 0) / total if total else 0.0
    if share > PLATFORM_SHARE_LIMIT:
        faults["platform-share"].append(
            ("platform", None, f"{lines['platform']} of the {total} production lines, "
                               f"{share:.1f} %, over {PLATFORM_SHARE_LIMIT:.0f} %"))

    for path in sorted(production):
        parsed = parsed_file(texts[path])
        for first, last, name in parsed.functions:
            if last - first + 1 > FUNCTION_LINE_LIMIT:
                faults["function-length"].append(
                    (path, first, f"function {name} is {last - first + 1} lines, "
                                  f"over {FUNCTION_LINE_LIMIT}"))
        if parsed.unbalanced:
            faults["function-length"].append(
                (path, parsed.unbalanced, "the brace opened here is never closed"))
        if path.endswith((".h", ".hpp")):
            for line, what in shared_state_faults(parsed):
                faults["shared-state"].append((path, line, what))

    count = 0
    for rule in rules:
        for path, line, what in sorted(faults[rule], key=lambda f: (f[0], f[1] or 0)):
            print(f"src/{path}:{line}: {what}" if line else f"src/{path}: {what}")
            count += 1
    print("production lines (non-blank): " + ", ".join(
        f"{folder} {lines[folder]}" for folder in sorted(lines, key=lambda f: -lines[f]))
          + f"; total {total}; platform {share:.1f} %")
    print(f"{count} violation{'s' if count != 1 else ''} ("
          + ", ".join(f"{rule} {len(faults[rule])}" for rule in rules) + ")")
    return 1 if count else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root", nargs="?",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--rules", default=",".join(RULES),
                        help="the rules to check, comma-separated: " + ", ".join(RULES))
    args = parser.parse_args()
    rules = [r for r in args.rules.split(",") if r]
    unknown = [r for r in rules if r not in RULES]
    if unknown:
        parser.error("unknown rule: " + ", ".join(unknown))
    if not os.path.isfile(os.path.join(args.root, "CMakeLists.txt")):
        parser.error(f"no CMakeLists.txt in {args.root}")
    return check(os.path.normpath(args.root), rules)


if __name__ == "__main__":
    sys.exit(main())
