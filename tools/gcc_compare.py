#!/usr/bin/env python3
"""Judges analyze_tool's records against GCC's own view of the same kernel files.

GCC's -aux-info lists every function a translation unit declares or defines, with the file and
line of the declaration and its prototype. For a sample of exporting C sources and of headers of
a kernel tree configured with `make defconfig prepare`, that listing is the truth: the exported
functions GCC sees defined in a source, and the functions GCC sees declared in a header. The
analyzer is run on the same files, in the configured tree and in the bare one, as quorlin-generate
runs it, and its records are compared with GCC's prototypes after a normalisation that changes
no meaning (docs/design.md lists each rule and why it holds).

  gcc_compare.py select --configured TREE --bare TREE --scan QUORLIN_SCAN > SAMPLE
  gcc_compare.py run --analyzer ANALYZE_TOOL --scan QUORLIN_SCAN --sample SAMPLE
                     --configured TREE --bare TREE --out OUT_DIR
  gcc_compare.py normalise [--param] 'long unsigned int' ...   (prints each type normalised)
  gcc_compare.py selftest                                      (the normaliser's own cases)

Standard library only. Builds nothing and leaves nothing in either tree: an object's compile
command is read from its .cmd file where it was built, else from a dry run of the build
(`make -n`, whose compiler probes create and remove temporary files, as any make does).
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

SAMPLE_SIZE = 60

# ---------------------------------------------------------------------------------------------
# C type spellings: tokens, normalisation, declarations
# ---------------------------------------------------------------------------------------------

TOKEN_RE = re.compile(r"\s*(\.\.\.|[A-Za-z_][A-Za-z_0-9]*|[0-9][0-9A-Za-z_]*|\S)")

QUALIFIERS = ["const", "volatile", "restrict", "__restrict", "__restrict__", "_Atomic"]
# Spellings of one qualifier: GCC and clang may print either.
QUALIFIER_CANON = {"__restrict": "restrict", "__restrict__": "restrict"}
BASIC_WORDS = {"void", "char", "short", "int", "long", "signed", "unsigned", "float", "double",
               "_Bool", "_Complex", "__int128"}
STORAGE_WORDS = {"extern", "static", "inline", "__inline", "__inline__", "register", "auto",
                 "_Noreturn", "_Thread_local", "__thread"}
TAG_WORDS = {"struct", "union", "enum"}
KEYWORDS = set(QUALIFIERS) | BASIC_WORDS | STORAGE_WORDS | TAG_WORDS | {"__attribute__"}


def tokenize(text):
    tokens = []
    pos = 0
    text = text.rstrip()
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            break
        tokens.append(m.group(1))
        pos = m.end()
    return tokens


def is_ident(tok):
    return re.fullmatch(r"[A-Za-z_][A-Za-z_0-9]*", tok) is not None


def matching(tokens, i):
    """Index of the bracket that closes tokens[i] ('(' or '[')."""
    close = {"(": ")", "[": "]"}[tokens[i]]
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j] == tokens[i]:
            depth += 1
        elif tokens[j] == close:
            depth -= 1
            if depth == 0:
                return j
    raise ValueError("unbalanced %r in %r" % (tokens[i], " ".join(tokens)))


def split_top(tokens, sep=","):
    parts, cur, depth = [], [], 0
    for t in tokens:
        if t in "([":
            depth += 1
        elif t in ")]":
            depth -= 1
        if t == sep and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(t)
    parts.append(cur)
    return parts


def drop_attributes(tokens):
    """Removes every `__attribute__ ((...))` clause."""
    out, i = [], 0
    while i < len(tokens):
        if tokens[i] == "__attribute__" and i + 1 < len(tokens) and tokens[i + 1] == "(":
            i = matching(tokens, i + 1) + 1
            continue
        out.append(tokens[i])
        i += 1
    return out


def canon_basic(words):
    """One spelling for a multiset of basic type keywords: `long unsigned int` = `unsigned long`."""
    n = {w: words.count(w) for w in set(words)}
    sign = "unsigned" if n.get("unsigned") else ("signed" if n.get("signed") else "")
    if n.get("char"):
        # plain char is a type of its own, distinct from signed char and unsigned char
        return (sign + " char").strip()
    if n.get("__int128"):
        return ("unsigned " if sign == "unsigned" else "") + "__int128"
    if n.get("short"):
        base = "short"
    elif n.get("long", 0) >= 2:
        base = "long long"
    elif n.get("long") and n.get("double"):
        base = "long double"
    elif n.get("long"):
        base = "long"
    elif n.get("double"):
        base = "double"
    elif n.get("float"):
        base = "float"
    elif n.get("void"):
        base = "void"
    elif n.get("_Bool"):
        base = "_Bool"
    else:
        base = "int"  # `signed`, `unsigned`, `int` alone
    if n.get("_Complex"):
        base = "_Complex " + base
    # `signed` is implied for every integer type but char
    return ("unsigned " + base) if sign == "unsigned" else base


def canon_specifiers(run):
    """A run of declaration specifiers (no punctuation): qualifiers first in a fixed order, the
    basic type keywords as one canonical spelling, tags and typedef names as written."""
    quals = sorted({QUALIFIER_CANON.get(t, t) for t in run if t in QUALIFIERS},
                   key=lambda q: ["const", "volatile", "restrict", "_Atomic"].index(q))
    basic = [t for t in run if t in BASIC_WORDS]
    rest = [t for t in run if t not in QUALIFIERS and t not in BASIC_WORDS]
    out = list(quals)
    if basic:
        out.extend(canon_basic(basic).split())
    out.extend(rest)
    return out


def strip_redundant_parens(tokens):
    """`T (*)` -> `T *`: parentheses around an abstract declarator that no suffix (`(...)`,
    `[...]`) follows group nothing."""
    changed = True
    while changed:
        changed = False
        for i, t in enumerate(tokens):
            if t != "(":
                continue
            j = matching(tokens, i)
            inner = tokens[i + 1:j]
            if not inner or inner[0] not in ("*", "("):
                continue  # a parameter list, not a grouping
            if j + 1 < len(tokens) and tokens[j + 1] in ("(", "["):
                continue
            tokens = tokens[:i] + inner + tokens[j + 1:]
            changed = True
            break
    return tokens


def canon_abstract(tokens):
    """Normal form of an abstract type: specifier runs canonical, parameter lists inside it
    normalised one by one, redundant parentheses gone."""
    tokens = drop_attributes(tokens)
    tokens = [t for t in tokens if t not in STORAGE_WORDS]
    tokens = strip_redundant_parens(tokens)
    out, run, i = [], [], 0

    def flush():
        out.extend(canon_specifiers(run))
        run.clear()

    while i < len(tokens):
        t = tokens[i]
        if t == "(":
            j = matching(tokens, i)
            inner = tokens[i + 1:j]
            if inner and inner[0] in ("*", "("):  # grouping
                flush()
                out.append("(")
                out.extend(canon_abstract(inner))
                out.append(")")
            else:  # a parameter list: each parameter as a parameter type
                flush()
                params = [canon_param(p) for p in split_top(inner)] if inner else []
                out.append("(" + ", ".join(params) + ")")
            i = j + 1
            continue
        if not is_ident(t):
            flush()
            if t == "[":
                j = matching(tokens, i)
                out.append("[" + " ".join(tokens[i + 1:j]) + "]")
                i = j + 1
                continue
            out.append(t)
        else:
            run.append(t)
        i += 1
    flush()
    return out


def render(tokens):
    text = ""
    for t in tokens:
        if text and is_ident(text[-1]) and (is_ident(t[0]) or t[0].isdigit()):
            text += " "
        elif text and text[-1] == "*" and is_ident(t[0]):
            text += " "
        text += t
    return text


def drop_name(tokens):
    """A parameter declaration without its name: the identifier that follows the declaration
    specifiers (at most one typedef name among them, and none next to a basic type keyword)."""
    tokens = drop_attributes(tokens)
    seen_type = False
    i = 0
    # declaration specifiers
    while i < len(tokens):
        t = tokens[i]
        if t in QUALIFIERS or t in STORAGE_WORDS:
            i += 1
        elif t in BASIC_WORDS:
            seen_type = True
            i += 1
        elif t in TAG_WORDS:
            seen_type = True
            i += 2 if i + 1 < len(tokens) and is_ident(tokens[i + 1]) else 1
            if i < len(tokens) and tokens[i] == "{":  # an unnamed tag printed with its body
                i = matching_brace(tokens, i) + 1
        elif is_ident(t) and not seen_type:
            seen_type = True  # the typedef name
            i += 1
        else:
            break
    specifiers, declarator = tokens[:i], tokens[i:]
    return specifiers + drop_declarator_name(declarator)


def drop_declarator_name(tokens):
    """A declarator without its identifier: `*fn` -> `*`, `(*fn)(int)` -> `(*)(int)`; the
    parameter lists inside it are left to canon_param."""
    out, j = [], 0
    while j < len(tokens):
        t = tokens[j]
        if t in ("(", "["):
            k = matching(tokens, j)
            inner = tokens[j + 1:k]
            if t == "(" and inner and (inner[0] in ("*", "(") or
                                       (len(inner) == 1 and is_ident(inner[0]))):
                inner = drop_declarator_name(inner)  # a grouping
                if inner:
                    out.extend(["("] + inner + [")"])
            else:
                out.extend(tokens[j:k + 1])  # a parameter list or an array bound
            j = k + 1
            continue
        if is_ident(t) and t not in KEYWORDS:
            j += 1  # the name
            continue
        out.append(t)
        j += 1
    return out


def matching_brace(tokens, i):
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j] == "{":
            depth += 1
        elif tokens[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(tokens) - 1


def adjust_param(tokens):
    """A parameter's type as the function's type holds it: an array of T is a pointer to T (its
    qualifiers in the brackets go to the pointer), a function is a pointer to it."""
    if tokens and tokens[-1] == "]":
        # the outermost declarator is the last [..] when nothing groups it: `T [N]`
        start = len(tokens) - 1
        depth = 0
        for k in range(len(tokens) - 1, -1, -1):
            if tokens[k] == "]":
                depth += 1
            elif tokens[k] == "[":
                depth -= 1
                if depth == 0:
                    start = k
                    break
        # only the first dimension decays: `T [a][b]` -> `T (*)[b]`
        first = start
        while first > 0 and tokens[first - 1] == "]":
            depth = 0
            for k in range(first - 1, -1, -1):
                if tokens[k] == "]":
                    depth += 1
                elif tokens[k] == "[":
                    depth -= 1
                    if depth == 0:
                        first = k
                        break
        if first > 0 and tokens[first - 1] != ")":
            end = matching(tokens, first)
            quals = [t for t in tokens[first + 1:end] if t in QUALIFIERS]
            head, tail = tokens[:first], tokens[end + 1:]
            if tail:
                return head + ["(", "*"] + quals + [")"] + tail
            return head + ["*"] + quals
        if first > 0 and tokens[first - 1] == ")":
            # `T (*)[N]` is already a pointer; `T ([N])` cannot be
            return tokens
    if tokens and tokens[-1] == ")":
        # a function type `R (params)` written as a parameter is a pointer to the function,
        # unless the last group is itself the declarator `(*)`
        open_ = None
        depth = 0
        for k in range(len(tokens) - 1, -1, -1):
            if tokens[k] == ")":
                depth += 1
            elif tokens[k] == "(":
                depth -= 1
                if depth == 0:
                    open_ = k
                    break
        if open_ is not None and open_ > 0:
            inner = tokens[open_ + 1:-1]
            is_group = bool(inner) and inner[0] in ("*", "(")
            before = tokens[open_ - 1]
            if not is_group and before != ")":
                return tokens[:open_] + ["(", "*", ")"] + tokens[open_:]
    return tokens


def strip_top_qualifiers(tokens):
    """Drops the qualifiers of the outermost type of a normalised parameter type: `char *const`
    -> `char *`, `const int` -> `int`, `int (*const)(void)` -> `int (*)(void)`."""
    depth = 0
    for i, t in enumerate(tokens):
        if t == "(" and depth == 0:
            j = i
            d = 0
            for k in range(i, len(tokens)):
                if tokens[k] == "(":
                    d += 1
                elif tokens[k] == ")":
                    d -= 1
                    if d == 0:
                        j = k
                        break
            return tokens[:i + 1] + strip_top_qualifiers(tokens[i + 1:j]) + tokens[j:]
    if "*" in tokens:
        end = len(tokens)
        while end > 0 and tokens[end - 1] in QUALIFIERS:
            end -= 1
        return tokens[:end]
    return [t for t in tokens if t not in QUALIFIERS]


def canon_param(tokens):
    """A parameter of a prototype, normalised: name dropped, adjusted, canonical, without the
    qualifiers of its outermost type."""
    tokens = drop_name(tokens)
    tokens = [t for t in tokens if t not in STORAGE_WORDS]
    if tokens == ["void"]:
        return "void"
    if [t for t in tokens if t not in QUALIFIERS] in ([v] for v in VA_LIST_ADJUSTED):
        tokens = ["__va_list_tag", "*"]
    return render(strip_top_qualifiers(canon_abstract(adjust_param(tokens))))


# On x86-64 `va_list` is `__builtin_va_list`, an array of one `struct __va_list_tag`: as a
# parameter (possibly const-qualified, which the adjustment drops with the array) it is a pointer
# to `__va_list_tag`, which is how GCC prints it.
VA_LIST_ADJUSTED = ("va_list", "__builtin_va_list", "__gnuc_va_list")


def canon_type(text, param=False):
    """Normal form of a type spelling (a parameter's when `param`)."""
    tokens = tokenize(text)
    if param:
        return canon_param(tokens)
    return render(canon_abstract(tokens))


# ---------------------------------------------------------------------------------------------
# GCC's -aux-info
# ---------------------------------------------------------------------------------------------

AUX_RE = re.compile(r"^/\* (.*):(\d+):([NOI])([CF]) \*/ (.*?);(?: /\* .* \*/)?$")


def parse_prototype(decl):
    """Splits an aux-info declaration into (name, return type tokens, parameter token lists,
    variadic, prototyped). The name is the identifier whose `(` opens a parameter list (a
    parenthesis that does not start with `*` or `(`, which would be a grouping)."""
    tokens = drop_attributes(tokenize(decl))
    for i in range(len(tokens) - 1):
        t = tokens[i]
        if not is_ident(t) or t in KEYWORDS or tokens[i + 1] != "(":
            continue
        # a typedef name followed by a grouping paren is a return type, not the name
        if i + 2 < len(tokens) and tokens[i + 2] in ("*", "("):
            continue
        j = matching(tokens, i + 1)
        ret = [x for x in tokens[:i] + tokens[j + 1:] if x not in STORAGE_WORDS]
        inner = tokens[i + 2:j]
        params = split_top(inner) if inner else []
        variadic = bool(params) and params[-1] == ["..."]
        if variadic:
            params = params[:-1]
        if params == [["void"]]:
            params = []
        return t, ret, params, variadic, bool(inner)
    raise ValueError("no function declarator in %r" % decl)


def read_aux(path, root):
    """The entries of an aux-info file: dicts with file (relative to `root` when inside it),
    line, origin (N, O, I), kind (C, F), the declaration text and its parts."""
    entries = []
    root = os.path.realpath(root)
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = AUX_RE.match(line.rstrip("\n"))
            if not m:
                continue
            file, lineno, origin, kind, decl = m.groups()
            full = os.path.normpath(os.path.join(root, file))
            rel = os.path.relpath(full, root) if full.startswith(root + "/") else file
            try:
                name, ret, params, variadic, _ = parse_prototype(decl)
            except ValueError:
                continue
            entries.append({"file": rel, "line": int(lineno), "origin": origin, "kind": kind,
                            "decl": decl, "name": name, "ret": ret, "params": params,
                            "variadic": variadic})
    return entries


def gcc_signature(entry):
    ret = render(canon_abstract(entry["ret"]))
    params = [canon_param(p) for p in entry["params"]]
    return ret, params, entry["variadic"]


def analyzer_signature(record):
    ret = canon_type(record.get("return_type", ""))
    params = [canon_type(p["type"], param=True) for p in record.get("params", [])]
    return ret, params, bool(record.get("variadic"))


# ---------------------------------------------------------------------------------------------
# The kernel build: compile commands
# ---------------------------------------------------------------------------------------------

CC_RE = re.compile(r"(gcc -Wp,-MMD,\S+ .*? -c -o (\S+\.o) +(\S+\.c))\s*(?=;|$)")


def dry_run_commands(tree, log):
    """Source -> compile command of every C object `make vmlinux modules` would build, from a
    dry run. Objects already up to date would be left out of a dry run, so each source with a
    .cmd file is named with -W (make then treats it as just modified)."""
    built = []
    for dirpath, _, files in os.walk(tree):
        for name in files:
            if name.startswith(".") and name.endswith(".o.cmd"):
                src = os.path.join(dirpath, name[1:-6] + ".c")
                if os.path.exists(src):
                    built.append(os.path.relpath(src, tree))
    cmds = {}
    for target in ("vmlinux", "modules"):
        args = ["make", "-n", "-C", tree, "-j1"]
        for src in built:
            args += ["-W", src]
        args.append(target)
        # the dry run stops at the link (nothing was built): the compile commands come first
        proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, errors="replace")
        print("select: dry run of %s: %d lines" % (target, proc.stdout.count("\n")),
              file=log)
        for line in proc.stdout.splitlines():
            m = CC_RE.search(line)
            if m and not m.group(3).startswith(("scripts/", "tools/", "arch/x86/tools/")):
                cmds.setdefault(m.group(3), m.group(1))
    return cmds


def compile_flags(command, source):
    """The compiler and its flags from a kernel compile command, without its dependency file,
    output and source."""
    words = shlex.split(command)
    if ";" in words:  # what the build runs after the compiler (objtool)
        words = words[:words.index(";")]
    out, i = [], 0
    while i < len(words):
        w = words[i]
        if w.startswith("-Wp,-MMD,") or w.startswith("-Wp,-MD,"):
            i += 1
            continue
        if w == "-c":
            i += 1
            continue
        if w == "-o":
            i += 2
            continue
        if w == source:
            i += 1
            continue
        out.append(w)
        i += 1
    return out


def object_command(tree, obj, dry_run):
    """The compile command of `obj`: from its .cmd file where the object was built, else as
    `make` would run it (`dry_run()`: source -> command, from one dry run of the whole build, so
    that nothing is built or written into the tree)."""
    cmd_file = os.path.join(tree, os.path.dirname(obj), "." + os.path.basename(obj) + ".cmd")
    if os.path.exists(cmd_file):
        with open(cmd_file, encoding="utf-8", errors="replace") as f:
            for line in f:
                for prefix in ("cmd_", "savedcmd_"):
                    head = prefix + obj + " := "
                    if line.startswith(head):
                        return line[len(head):].rstrip("\n")
    return dry_run().get(obj[:-2] + ".c")


def run_gcc(flags, tree, source, aux, log):
    """GCC on `source` (relative to `tree`, or absolute) with `flags`, syntax only, writing the
    aux-info listing. Returns (exit status, number of errors)."""
    args = flags + ["-fsyntax-only", "-aux-info", aux, source]
    proc = subprocess.run(args, cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace")
    with open(log, "a") as f:
        f.write("$ " + shlex.join(args) + "\n" + proc.stdout)
    return proc.returncode, len(re.findall(r": error: ", proc.stdout))


def header_unit(path, header):
    with open(path, "w") as f:
        f.write('#include "%s"\n' % header)


# ---------------------------------------------------------------------------------------------
# select: the sample
# ---------------------------------------------------------------------------------------------

def headers_of(tree, flags, source, tmp):
    """The headers (paths relative to the tree) that compiling `source` reads."""
    dep = tmp + ".d"
    proc = subprocess.run(flags + ["-M", "-MF", dep, source], cwd=tree,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if proc.returncode != 0 or not os.path.exists(dep):
        return []
    with open(dep) as f:
        text = f.read().replace("\\\n", " ")
    os.unlink(dep)
    words = text.split(":", 1)[1].split() if ":" in text else []
    root = os.path.realpath(tree)
    out = []
    for w in words:
        if not w.endswith(".h"):
            continue
        full = os.path.normpath(os.path.join(root, w))
        if full.startswith(root + "/"):
            out.append(os.path.relpath(full, root))
    return out


def select(args):
    log = sys.stderr
    cmds = dry_run_commands(args.configured, log)
    print("select: %d C objects in the defconfig build" % len(cmds), file=log)
    scan = subprocess.run([args.scan, "."], cwd=args.bare, stdout=subprocess.PIPE, text=True,
                          check=True, errors="replace").stdout.split()
    exporting = sorted({p[2:] if p.startswith("./") else p for p in scan} & set(cmds))
    print("select: %d of them export names" % len(exporting), file=log)
    step = len(exporting) // SAMPLE_SIZE
    sources = [exporting[step // 2 + k * step] for k in range(SAMPLE_SIZE)]

    # every header the build reads, with the first object (sorted) that reads it
    tmp = os.path.join(args.work, "select")
    os.makedirs(tmp, exist_ok=True)
    first_reader = {}
    order = sorted(cmds)

    def deps(item):
        n, src = item
        return src, headers_of(args.configured, compile_flags(cmds[src], src), src,
                               os.path.join(tmp, "dep%d" % n))

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for src, headers in pool.map(deps, enumerate(order)):
            for h in headers:
                first_reader.setdefault(h, src)
    # headers of linux-6.1 itself: not generated by the configuration
    candidates = sorted(h for h in first_reader
                        if os.path.exists(os.path.join(args.bare, h)))
    print("select: %d headers of the tree are read by the build" % len(candidates), file=log)

    step_h = len(candidates) // SAMPLE_SIZE
    headers = []
    skipped = []
    for k in range(SAMPLE_SIZE):
        i = step_h // 2 + k * step_h
        limit = step_h // 2 + (k + 1) * step_h
        while i < min(limit, len(candidates)):
            h = candidates[i]
            src = first_reader[h]
            obj = src[:-2] + ".o"
            unit = os.path.join(tmp, "unit.c")
            header_unit(unit, os.path.join(os.path.realpath(args.configured), h))
            aux = os.path.join(tmp, "unit.aux")
            if os.path.exists(aux):
                os.unlink(aux)
            status, errors = run_gcc(compile_flags(cmds[src], src), args.configured, unit, aux,
                                     os.path.join(tmp, "gcc.log"))
            functions = [e for e in read_aux(aux, args.configured)
                         if e["file"] == h and e["origin"] != "I"] if os.path.exists(aux) else []
            if errors == 0 and functions:
                headers.append((h, obj))
                break
            skipped.append((h, "gcc errors" if errors else "no function"))
            i += 1
    print("select: %d headers skipped on the way (%d with GCC errors alone)" %
          (len(skipped), sum(1 for s in skipped if s[1] == "gcc errors")), file=log)

    out = sys.stdout
    out.write("""\
# The files tools/gcc-compare.sh judges the analyzer on, against GCC (docs/design.md, Validation against GCC).
# Written by `tools/gcc_compare.py select` on linux-6.1 configured by `make defconfig` (x86_64).
# Sources: of the %d exporting C sources (quorlin-scan) whose object the defconfig build compiles
# (`make -n vmlinux modules`), sorted, every %dth from the %dth on: %d.
# Headers, each with the object whose compile flags GCC uses for it (the first object, sorted,
# whose compile reads the header): of the %d headers of the tree that the defconfig build reads,
# sorted, every %dth from the %dth on, moving on in sorted order (at most to the next pick)
# while GCC, compiling the header alone with those flags, reports an error or sees no function
# declared in it (%d moved past): %d.
""" % (len(exporting), step, step // 2 + 1, len(sources), len(candidates), step_h,
       step_h // 2 + 1, len(skipped), len(headers)))
    for s in sources:
        out.write(s + "\n")
    for h, obj in headers:
        out.write("%s %s\n" % (h, obj))


# ---------------------------------------------------------------------------------------------
# run: both sides and the comparison
# ---------------------------------------------------------------------------------------------

def read_sample(path):
    sources, headers = [], []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            words = line.split()
            if words[0].endswith(".h"):
                headers.append((words[0], words[1]))
            else:
                sources.append(words[0])
    return sources, headers


def filter_names(scan, path):
    """The names the tool hands the analyzer for `path`, and the filter text itself."""
    text = subprocess.run([scan, "--filter", path], stdout=subprocess.PIPE, text=True,
                          check=True, errors="replace").stdout.rstrip("\n")
    return [n.strip() for n in text.split(",") if n.strip()], text


def run_analyzer(analyzer, argv, log):
    proc = subprocess.run([analyzer] + argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, text=True, errors="replace")
    with open(log, "a") as f:
        f.write("$ %s %s\nexit %d\n%s" % (analyzer, shlex.join(argv), proc.returncode,
                                          proc.stdout))
    return proc.returncode


def read_records(path):
    records = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    records.append(json.loads(line))
    return records


def compare_one(expected, records, mode, entries):
    """Per expected function: found or not, and if found whether the signature agrees.
    `entries` are all of GCC's entries of the unit, to tell where another spelling comes from."""
    by_name = {}
    for r in records:
        if r.get("kind") == "function" and (mode == "header" or r.get("found")):
            by_name.setdefault(r["name"], r)
    rows = []
    for name, entry in expected.items():
        record = by_name.get(name)
        row = {"name": name, "gcc": entry["decl"], "gcc_line": entry["line"]}
        if record is None:
            other = [r for r in records if r.get("name") == name]
            row["status"] = "miss"
            row["analyzer"] = json.dumps(other[0]) if other else "(no record)"
            row["category"] = ("reported not found" if other and other[0].get("found") is False
                               else "no record")
        else:
            want = gcc_signature(entry)
            got = analyzer_signature(record)
            row["analyzer"] = record.get("signature", "")
            row["gcc_norm"] = norm_text(want)
            row["analyzer_norm"] = norm_text(got)
            row["status"] = "agree" if want == got else "mismatch"
            if want != got:
                row["category"] = categorize(want, got)
                for e in entries:
                    if e["name"] == name and e is not entry and gcc_signature(e) == got:
                        row["category"] = "the spelling of another declaration"
                        row["other"] = "%s:%d: %s" % (e["file"], e["line"], e["decl"])
                        break
        rows.append(row)
    return rows


def norm_text(sig):
    ret, params, variadic = sig
    ps = list(params) + (["..."] if variadic else [])
    return "%s (%s)" % (ret, ", ".join(ps) if ps else "void")


def categorize(want, got):
    """A coarse name for how two normalised signatures differ."""
    (wr, wp, wv), (gr, gp, gv) = want, got
    if wv != gv:
        return "variadic"
    if len(wp) != len(gp):
        return "parameter count"
    pairs = [(wr, gr)] + list(zip(wp, gp))
    kinds = set()
    for a, b in pairs:
        if a == b:
            continue
        ta, tb = tokenize(a), tokenize(b)
        ia = [t for t in ta if is_ident(t) and t not in KEYWORDS]
        ib = [t for t in tb if is_ident(t) and t not in KEYWORDS]
        if "int" in (a, b) and ia != ib:
            kinds.add("int in place of a type")
        elif ia != ib:
            kinds.add("typedef or tag spelling")
        else:
            kinds.add("other")
    return ", ".join(sorted(kinds))


# compiletime_assert() (BUILD_BUG_ON and friends) declares a function named by __COUNTER__ inside
# the body of the function that uses it: a block-scope declaration, not one of the file's.
BLOCK_SCOPE_RE = re.compile(r"__compiletime_assert_[0-9]+")


def expected_for_source(entries, source, names):
    """Exported names GCC sees defined in `source` itself, with their definition."""
    defined = {}
    for e in entries:
        if e["file"] == source and e["kind"] == "F" and e["origin"] != "I":
            defined.setdefault(e["name"], e)
    return {n: defined[n] for n in dict.fromkeys(names) if n in defined}


def expected_for_header(entries, header):
    """Functions GCC sees declared in `header`: the definition where there is one, else the
    first declaration."""
    out = {}
    for e in entries:
        if e["file"] != header or e["origin"] == "I" or BLOCK_SCOPE_RE.fullmatch(e["name"]):
            continue
        if e["name"] not in out or (e["kind"] == "F" and out[e["name"]]["kind"] != "F"):
            out[e["name"]] = e
    return out


def run(args):
    out = os.path.realpath(args.out)
    for sub in ("gcc", "json", "staging"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    for name in os.listdir(os.path.join(out, "json")):
        os.unlink(os.path.join(out, "json", name))  # the analyzer appends: start afresh
    gcc_log = os.path.join(out, "gcc.log")
    dry = {}

    def dry_run():
        if "cmds" not in dry:
            with open(os.path.join(out, "make.log"), "w") as log:
                dry["cmds"] = dry_run_commands(configured, log)
        return dry["cmds"]

    analyzer_log = os.path.join(out, "analyzer.log")
    for p in (gcc_log, analyzer_log):
        open(p, "w").close()
    configured = os.path.realpath(args.configured)
    trees = {"bare": os.path.realpath(args.bare), "configured": configured}
    sources, headers = read_sample(args.sample)

    results = []  # one row per (mode, tree, file, expected function)
    files = []    # one row per (mode, tree, file)

    def key(path):
        return path.replace("/", "__")

    # kernel mode
    for source in sources:
        command = object_command(configured, source[:-2] + ".o", dry_run)
        names, filter_text = filter_names(args.scan, os.path.join(configured, source))
        aux = os.path.join(out, "gcc", key(source) + ".aux")
        if command is None:
            gcc_note = "no compile command"
            expected, entries = {}, []
        else:
            status, errors = run_gcc(compile_flags(command, source), configured, source, aux,
                                     gcc_log)
            gcc_note = "gcc exit %d, %d errors" % (status, errors)
            entries = read_aux(aux, configured)
            expected = expected_for_source(entries, source, names)
        for tree_name, tree in trees.items():
            json_path = os.path.join(out, "json", "kernel-%s-%s.json" % (tree_name, key(source)))
            status = run_analyzer(args.analyzer, ["-json_path=" + json_path,
                                                  "-filter_funs=" + filter_text,
                                                  "-source_dir=" + tree,
                                                  os.path.join(tree, source), "--"],
                                  analyzer_log)
            rows = compare_one(expected, read_records(json_path), "kernel", entries)
            for r in rows:
                r.update(mode="kernel", tree=tree_name, file=source)
            results.extend(rows)
            files.append({"mode": "kernel", "tree": tree_name, "file": source,
                          "exported": len(names), "expected": len(expected),
                          "gcc": gcc_note, "analyzer_exit": status})

    # header mode
    staging = os.path.join(out, "staging", "quorlin_tmp.cpp")
    for header, obj in headers:
        command = object_command(configured, obj, dry_run)
        unit = os.path.join(out, "gcc", key(header) + ".c")
        header_unit(unit, os.path.join(configured, header))
        aux = os.path.join(out, "gcc", key(header) + ".aux")
        if command is None:
            gcc_note = "no compile command for %s" % obj
            expected, entries = {}, []
        else:
            status, errors = run_gcc(compile_flags(command, obj[:-2] + ".c"), configured, unit,
                                     aux, gcc_log)
            gcc_note = "gcc exit %d, %d errors (flags of %s)" % (status, errors, obj)
            entries = read_aux(aux, configured)
            expected = expected_for_header(entries, header)
        for tree_name, tree in trees.items():
            json_path = os.path.join(out, "json", "header-%s-%s.json" % (tree_name, key(header)))
            shutil.copyfile(os.path.join(tree, header), staging)
            status = run_analyzer(args.analyzer, ["-json_path=" + json_path,
                                                  "-source_dir=" + tree, "-rel_path=" + header,
                                                  staging, "--"], analyzer_log)
            rows = compare_one(expected, read_records(json_path), "header", entries)
            for r in rows:
                r.update(mode="header", tree=tree_name, file=header)
            results.extend(rows)
            files.append({"mode": "header", "tree": tree_name, "file": header,
                          "expected": len(expected), "gcc": gcc_note, "analyzer_exit": status})
    if os.path.exists(staging):
        os.unlink(staging)

    # the bare tree has no configuration of its own: what it alone gets wrong is set apart
    configured_ok = {(r["mode"], r["file"], r["name"]) for r in results
                     if r["tree"] == "configured" and r["status"] == "agree"}
    configured_found = {(r["mode"], r["file"], r["name"]) for r in results
                        if r["tree"] == "configured" and r["status"] != "miss"}
    for r in results:
        k = (r["mode"], r["file"], r["name"])
        if r["tree"] == "bare" and r["status"] == "miss" and k in configured_found:
            r["category"] = "bare tree only (found in the configured tree): " + r["category"]
        if r["tree"] == "bare" and r["status"] == "mismatch" and k in configured_ok:
            r["category"] = "bare tree only (agrees in the configured tree): " + r["category"]
    report(out, results, files, args)


def pct(a, b):
    return "%.1f%%" % (100.0 * a / b) if b else "n/a"


def report(out, results, files, args):
    with open(os.path.join(out, "results.jsonl"), "w") as f:
        for r in results:
            f.write(json.dumps(r) + "\n")
    lines = ["analyzer: %s" % args.analyzer, ""]
    lines.append("%-7s %-11s %6s %6s %8s %7s %9s %9s" % ("mode", "tree", "files", "judged",
                                                          "found", "rate", "agree", "rate"))
    for mode in ("kernel", "header"):
        for tree in ("bare", "configured"):
            rows = [r for r in results if r["mode"] == mode and r["tree"] == tree]
            found = [r for r in rows if r["status"] != "miss"]
            agree = [r for r in found if r["status"] == "agree"]
            nfiles = len([x for x in files if x["mode"] == mode and x["tree"] == tree])
            lines.append("%-7s %-11s %6d %6d %8d %7s %9d %9s" % (
                mode, tree, nfiles, len(rows), len(found), pct(len(found), len(rows)),
                len(agree), pct(len(agree), len(found))))
    lines.append("")
    kernel_files = [x for x in files if x["mode"] == "kernel" and x["tree"] == "configured"]
    lines.append("kernel mode: %d names exported by the %d sources, %d of them functions GCC "
                 "sees defined there (the rest: variables, assembly, code the configuration "
                 "leaves out)" % (sum(x["exported"] for x in kernel_files), len(kernel_files),
                                  sum(x["expected"] for x in kernel_files)))
    lines.append("")
    lines.append("judged: functions GCC sees (exported and defined in the source; declared in "
                 "the header); found: of those, with a record; agree: of those found, same "
                 "return type, parameter types and variadic after normalisation.")
    lines.append("")
    for status in ("miss", "mismatch"):
        cats = {}
        for r in results:
            if r["status"] == status:
                k = (r["mode"], r["tree"], r["category"])
                cats[k] = cats.get(k, 0) + 1
        if cats:
            lines.append("%ses by category:" % status)
            for (mode, tree, cat), n in sorted(cats.items()):
                lines.append("  %-7s %-11s %4d  %s" % (mode, tree, n, cat))
            lines.append("")
    summary = "\n".join(lines) + "\n"
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(summary)
    with open(os.path.join(out, "files.txt"), "w") as f:
        for x in files:
            rows = [r for r in results if r["mode"] == x["mode"] and r["tree"] == x["tree"]
                    and r["file"] == x["file"]]
            found = sum(1 for r in rows if r["status"] != "miss")
            agree = sum(1 for r in rows if r["status"] == "agree")
            f.write("%-7s %-11s %-60s expected %3d found %3d agree %3d  [%s; analyzer exit %d%s]\n"
                    % (x["mode"], x["tree"], x["file"], x["expected"], found, agree, x["gcc"],
                       x["analyzer_exit"],
                       "; %d exported" % x["exported"] if "exported" in x else ""))
    with open(os.path.join(out, "misses.txt"), "w") as f:
        for r in results:
            if r["status"] == "miss":
                f.write("%s %s %s:%d %s [%s]\n  gcc:      %s\n  analyzer: %s\n" % (
                    r["mode"], r["tree"], r["file"], r["gcc_line"], r["name"], r["category"],
                    r["gcc"], r["analyzer"]))
    with open(os.path.join(out, "mismatches.txt"), "w") as f:
        for r in results:
            if r["status"] == "mismatch":
                f.write("%s %s %s:%d %s [%s]\n  gcc:      %s\n  analyzer: %s\n"
                        "  gcc, normalised:      %s\n  analyzer, normalised: %s\n" % (
                            r["mode"], r["tree"], r["file"], r["gcc_line"], r["name"],
                            r["category"], r["gcc"], r["analyzer"], r["gcc_norm"],
                            r["analyzer_norm"]))
                if "other" in r:
                    f.write("  the analyzer's spelling: %s\n" % r["other"])
    sys.stdout.write(summary)
    sys.stdout.write("details: %s/{files,misses,mismatches}.txt\n" % out)


# The normalisation's own cases: (spelling, as a parameter?, normal form). GCC's spellings on the
# left of each pair, clang's on the right, where both occur in the kernel.
NORMALISE_CASES = [
    ("long unsigned int", False, "unsigned long"),
    ("unsigned long", False, "unsigned long"),
    ("long long int", False, "long long"),
    ("short unsigned int", False, "unsigned short"),
    ("signed int", False, "int"),
    ("signed char", False, "signed char"),  # not plain char
    ("char", False, "char"),
    ("__int128 unsigned", False, "unsigned __int128"),
    ("char const *", False, "const char*"),
    ("volatile const int *", False, "const volatile int*"),
    ("char *__restrict__", False, "char* restrict"),
    ("cpumask_var_t (*)", False, "cpumask_var_t*"),
    ("void (*)(int)", False, "void(*)(int)"),
    ("void (*(*)(int, long int))(void)", False, "void(*(*)(int, long))(void)"),
    ("struct task_struct *tsk", True, "struct task_struct*"),
    ("size_t", True, "size_t"),  # a typedef name is kept, never expanded
    ("unsigned int x", True, "unsigned int"),
    ("char *argv[4]", True, "char**"),
    ("char *[4]", True, "char**"),
    ("int a[2][3]", True, "int(*)[3]"),
    ("const u8 buf[const 16]", True, "const u8*"),
    ("int (void)", True, "int(*)(void)"),
    ("int (*fn) (int x, char *)", True, "int(*)(int, char*)"),
    ("int (*const fn)(const int)", True, "int(*)(int)"),
    ("char *restrict dest", True, "char*"),
    ("const int x", True, "int"),
    ("const char *const *names", True, "const char* const*"),
    ("va_list args", True, "__va_list_tag*"),
    ("__va_list_tag *", True, "__va_list_tag*"),
    ("int (x)", True, "int"),
    ("int (*p)[4]", True, "int(*)[4]"),
]
PROTOTYPE_CASES = [
    ("extern void panic (const char *, ...)", "panic", "void (const char*, ...)"),
    ("static long int set_restart_fn (struct restart_block *restart, long int (*fn) "
     "(struct restart_block *))", "set_restart_fn",
     "long (struct restart_block*, long(*)(struct restart_block*))"),
    ("extern void (*signal (int, void (*) (int))) (int)", "signal",
     "void(*)(int) (int, void(*)(int))"),
    ("static bool alloc_cpumask_var (cpumask_var_t (*mask), gfp_t flags)", "alloc_cpumask_var",
     "bool (cpumask_var_t*, gfp_t)"),
    ("extern int nr_processes (void)", "nr_processes", "int (void)"),
]


def selftest():
    failed = 0
    for text, param, want in NORMALISE_CASES:
        got = canon_type(text, param=param)
        if got != want:
            print("normalise %r%s: %r, want %r" % (text, " (parameter)" if param else "", got,
                                                   want))
            failed += 1
    for decl, name, want in PROTOTYPE_CASES:
        got_name, ret, params, variadic, _ = parse_prototype(decl)
        got = norm_text(gcc_signature({"ret": ret, "params": params, "variadic": variadic}))
        if (got_name, got) != (name, want):
            print("prototype %r: %r %r, want %r %r" % (decl, got_name, got, name, want))
            failed += 1
    print("selftest: %d of %d cases fail" % (failed, len(NORMALISE_CASES) +
                                                   len(PROTOTYPE_CASES)))
    return 1 if failed else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("select")
    s.add_argument("--configured", required=True)
    s.add_argument("--bare", required=True)
    s.add_argument("--scan", required=True)
    s.add_argument("--work", default="/tmp/gcc-compare-select")
    s.add_argument("--jobs", type=int, default=2)
    r = sub.add_parser("run")
    r.add_argument("--analyzer", required=True)
    r.add_argument("--scan", required=True)
    r.add_argument("--sample", required=True)
    r.add_argument("--configured", required=True)
    r.add_argument("--bare", required=True)
    r.add_argument("--out", required=True)
    n = sub.add_parser("normalise")
    n.add_argument("--param", action="store_true")
    n.add_argument("types", nargs="+")
    sub.add_parser("selftest")
    args = p.parse_args()
    for name in ("scan", "analyzer", "configured", "bare", "sample"):
        if getattr(args, name, None):
            setattr(args, name, os.path.realpath(getattr(args, name)))
    if args.command == "select":
        select(args)
    elif args.command == "run":
        run(args)
    elif args.command == "selftest":
        sys.exit(selftest())
    else:
        for t in args.types:
            print(canon_type(t, param=args.param))


if __name__ == "__main__":
    main()
