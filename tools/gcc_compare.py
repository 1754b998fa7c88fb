#!/usr/bin/env python3
"""Judges analyze_tool's records against GCC's own view of the same kernel files.

GCC's -aux-info lists every function a translation unit declares or defines, with the file and
line of the declaration and its prototype. For a sample of exporting C sources and of headers of
a kernel tree configured with `make defconfig prepare`, that listing is the truth: the exported
functions GCC sees defined in a source, and the functions GCC sees declared in a header. The
analyzer is run on the same files, in the configured tree and in the bare one, as quorlin-generate
runs it, and its records are compared with GCC's prototypes after a normalisation that changes
no meaning, signature by signature and field by field: file, line, definition, static, inline
(from GCC's preprocessed unit, since -aux-info never writes it), return type, each parameter's
type and, for a definition, its name (docs/gcc-compare.md lists each rule and why it holds).

  gcc_compare.py select --configured TREE --bare TREE --scan QUORLIN_SCAN > SAMPLE
  gcc_compare.py run --analyzer ANALYZE_TOOL --scan QUORLIN_SCAN --sample SAMPLE
                     --configured TREE --bare TREE --out OUT_DIR
  gcc_compare.py normalise [--param] 'long unsigned int' ...   (prints each type normalised)
  gcc_compare.py selftest                    (the normaliser's and the comparison's own cases)

Standard library only. Builds nothing and leaves nothing in either tree: an object's compile
command is read from its .cmd file where it was built, else from a dry run of the build
(`make -n`, whose compiler probes are sent to a temporary directory of our own).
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
import tempfile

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

# An entry: `/* FILE:LINE:NF */ PROTOTYPE;`, a definition (F) followed by its parameter names
# and their old-style declarations, `/* (a, b) int a; char *b; */`. GCC prints a definition's
# prototype with the names too, and a declaration's (C) with types only; `static` or `extern`
# leads every prototype (the function's linkage), `inline` never appears.
AUX_RE = re.compile(r"^/\* (.*):(\d+):([NOI])([CF]) \*/ (.*?);(?: /\* (.*) \*/)?$")
AUX_NAMES_RE = re.compile(r"^\(([^()]*)\)")


def aux_names(comment):
    """The parameter names of an aux-info definition's comment `(a, b) int a; ...`, or None."""
    m = AUX_NAMES_RE.match(comment or "")
    if not m:
        return None
    return [n.strip() for n in m.group(1).split(",") if n.strip()]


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
    with open(path, encoding="utf-8", errors="replace") as f:
        return aux_entries(f, root)


def aux_entries(lines, root):
    """The entries of the aux-info text `lines` (read_aux)."""
    entries = []
    root = os.path.realpath(root)
    for line in lines:
        m = AUX_RE.match(line.rstrip("\n"))
        if not m:
            continue
        file, lineno, origin, kind, decl, comment = m.groups()
        full = os.path.normpath(os.path.join(root, file))
        rel = os.path.relpath(full, root) if full.startswith(root + "/") else file
        try:
            name, ret, params, variadic, _ = parse_prototype(decl)
        except ValueError:
            continue
        entries.append({"file": rel, "line": int(lineno), "origin": origin, "kind": kind,
                        "decl": decl, "name": name, "ret": ret, "params": params,
                        "variadic": variadic, "static": decl.startswith("static "),
                        "names": aux_names(comment) if kind == "F" else None})
    return entries


def canon_return(tokens):
    """A return type, normalised and without the qualifiers of its outermost type: C gives a
    function the unqualified version of the type it is declared to return, and GCC writes
    `__attribute__((const))` as `const` and `noreturn` as `volatile` there in a definition."""
    return render(strip_top_qualifiers(canon_abstract(tokens)))


def gcc_signature(entry):
    ret = canon_return(entry["ret"])
    params = [canon_param(p) for p in entry["params"]]
    return ret, params, entry["variadic"]


def analyzer_signature(record):
    ret = canon_return(tokenize(record.get("return_type", "")))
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
    # Kbuild's compiler probes (cc-option and its kin) run even in a dry run and make and
    # remove a directory in the tree's top (TMPOUT), which touches the tree: they are sent to
    # one of our own, which they remove themselves.
    probes = tempfile.mkdtemp(prefix="gcc-compare-probes.")
    for target in ("vmlinux", "modules"):
        args = ["make", "-n", "-C", tree, "-j1", "TMPOUT=%s/probe.$$$$" % probes]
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
    shutil.rmtree(probes, ignore_errors=True)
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


def run_gcc_preprocess(flags, tree, source, output, log):
    """GCC's preprocessor on `source` with `flags`, into `output`. Returns its exit status."""
    args = flags + ["-E", "-o", output, source]
    proc = subprocess.run(args, cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace")
    with open(log, "a") as f:
        f.write("$ " + shlex.join(args) + "\n" + proc.stdout)
    return proc.returncode


PP_MARKER_RE = re.compile(r'^#\s*(\d+)\s+"((?:[^"\\]|\\.)*)"')
PP_TOKEN_RE = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|[A-Za-z_][A-Za-z_0-9]*'
                         r"|[0-9][A-Za-z_0-9.]*|[{}();,=]")
INLINE_WORDS = {"inline", "__inline", "__inline__"}


def specifiers_before(tokens, i):
    """The tokens of the declaration that holds the declarator name tokens[i], from its start
    (after the `;`, `{` or `}` that ends what comes before) up to the name, outside any
    parentheses: its specifiers, with what `__attribute__((...))` holds left out. None when an
    `=` comes first: the name is then in an initializer, not a declarator."""
    out, depth, j = [], 0, i - 1
    while j >= 0:
        t = tokens[j]
        if t == ")":
            depth += 1
        elif t == "(":
            depth = max(depth - 1, 0)  # below 0: the declarator's own grouping, `(*name(`
        elif depth == 0:
            if t in (";", "{", "}"):
                break
            if t == "=":
                return None
            out.append(t)
        j -= 1
    out.reverse()
    return out


# What follows a declarator's name: its parameter list, or, for a function declared through a
# typedef or `typeof` (`extern typeof(f) g;`), the end of the declarator.
DECLARATOR_END = ("(", ";", ",", "__attribute__", "asm", "__asm", "__asm__")


def inline_declared(text_lines, root, wanted):
    """Whether GCC's preprocessed unit declares each (file, line, name) of `wanted` with an
    inline specifier: the declaration of `name` at that place (a file-scope token `name` there
    that DECLARATOR_END follows and no `=` precedes) has `inline`, `__inline` or `__inline__`
    among its specifiers, after every macro is expanded (the kernel's `inline` and
    `__always_inline` are macros). None where no such token is there. `text_lines` iterates
    over the preprocessed text."""
    names = {n for _, _, n in wanted}
    root = os.path.realpath(root)
    tokens = []      # file-scope tokens; a braced block becomes its `{` and `}`
    places = {}      # (file, line, name) -> indices in tokens of `name`
    file, line, depth = "", 0, 0
    rel = {}
    for text in text_lines:
        if text.startswith("#"):
            m = PP_MARKER_RE.match(text)
            if m:
                line = int(m.group(1))
                name = m.group(2)
                if name not in rel:
                    full = os.path.normpath(os.path.join(root, name))
                    rel[name] = os.path.relpath(full, root) if full.startswith(root + "/") else name
                file = rel[name]
                continue
            line += 1  # #pragma and its kin
            continue
        for tok in PP_TOKEN_RE.findall(text):
            if tok == "{":
                if depth == 0:
                    tokens.append("{")
                depth += 1
            elif tok == "}":
                depth = max(depth - 1, 0)
                if depth == 0:
                    tokens.append("}")
            elif depth == 0 and tok[0] not in "\"'":
                if tok in names:
                    places.setdefault((file, line, tok), []).append(len(tokens))
                tokens.append(tok)
        line += 1
    out = {}
    for key in wanted:
        found = None
        for i in places.get(key, []):
            if i + 1 < len(tokens) and tokens[i + 1] in DECLARATOR_END:
                specifiers = specifiers_before(tokens, i)
                if specifiers is not None:
                    found = any(t in INLINE_WORDS for t in specifiers)
                    break
        out[key] = found
    return out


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


def ordinal(n):
    """`21st`, `12th`."""
    suffix = "th" if 10 <= n % 100 <= 20 else {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
    return "%d%s" % (n, suffix)


def kernel_version(tree):
    """The tree's release from its top Makefile (`6.12.122`), or None."""
    fields = {}
    try:
        with open(os.path.join(tree, "Makefile"), errors="replace") as f:
            for line in f:
                m = re.match(r"(VERSION|PATCHLEVEL|SUBLEVEL)\s*=\s*(\d+)", line)
                if m:
                    fields.setdefault(m.group(1), m.group(2))
    except OSError:
        return None
    if "VERSION" not in fields or "PATCHLEVEL" not in fields:
        return None
    return ".".join(fields[k] for k in ("VERSION", "PATCHLEVEL", "SUBLEVEL") if k in fields)


def select(args):
    log = sys.stderr
    if kernel_version(args.configured) != kernel_version(args.bare):
        sys.exit("select: the trees are of two releases: %s and %s" % (
            kernel_version(args.configured), kernel_version(args.bare)))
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
# The files tools/gcc-compare.sh judges the analyzer on, against GCC (docs/gcc-compare.md).
# Written by `tools/gcc_compare.py select` on linux-%s configured by `make defconfig` (x86_64).
# Sources: of the %d exporting C sources (quorlin-scan) whose object the defconfig build compiles
# (`make -n vmlinux modules`), sorted, every %s from the %s on: %d.
# Headers, each with the object whose compile flags GCC uses for it (the first object, sorted,
# whose compile reads the header): of the %d headers of the tree that the defconfig build reads,
# sorted, every %s from the %s on, moving on in sorted order (at most to the next pick)
# while GCC, compiling the header alone with those flags, reports an error or sees no function
# declared in it (%d moved past): %d.
""" % (kernel_version(args.configured), len(exporting), ordinal(step), ordinal(step // 2 + 1),
       len(sources), len(candidates), ordinal(step_h), ordinal(step_h // 2 + 1), len(skipped),
       len(headers)))
    for s in sources:
        out.write(s + "\n")
    for h, obj in headers:
        out.write("%s %s\n" % (h, obj))


# ---------------------------------------------------------------------------------------------
# run: both sides and the comparison
# ---------------------------------------------------------------------------------------------

def release(version):
    """`6.12` of `6.12.122`."""
    return ".".join((version or "").split(".")[:2])


def read_sample(path):
    """The sample's sources, its (header, object) pairs and the release it was written for
    (from its header, `on linux-6.1...`; None if it does not say)."""
    sources, headers, written_for = [], [], None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("#") and written_for is None:
                m = re.search(r"\bon linux-(\d+\.\d+)", line)
                if m:
                    written_for = m.group(1)
            if not line or line.startswith("#"):
                continue
            words = line.split()
            if words[0].endswith(".h"):
                headers.append((words[0], words[1]))
            else:
                sources.append(words[0])
    return sources, headers, written_for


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
                if not line.strip():
                    continue
                record = json.loads(line)
                # Type records are what the records reach, not declarations GCC lists.
                if record.get("kind") not in ("struct", "union", "enum", "typedef"):
                    records.append(record)
    return records


def compare_one(expected, records, mode, entries, inline_of=None):
    """Per expected function: found or not, and if found whether the signature agrees and how
    each field of the record compares with GCC's (`checks`, from field_checks). `entries` are
    all of GCC's entries of the unit; `inline_of` maps a name to whether GCC declares it inline
    (None: not known)."""
    inline_of = inline_of or {}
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
            row["config"] = record.get("config", [])
            if want != got:
                row["category"] = categorize(want, got)
                for e in entries:
                    if e["name"] == name and e is not entry and gcc_signature(e) == got:
                        row["category"] = "the spelling of another declaration"
                        row["other"] = "%s:%d: %s" % (e["file"], e["line"], e["decl"])
                        break
            row["checks"] = field_checks(entry, record, entries, inline_of.get(name))
        rows.append(row)
    return rows


# The fields compared record by record, in the order the summary gives them. A parameter's name
# and type are one check per parameter.
FIELDS = ["file", "line", "definition", "static", "inline", "return type", "parameter count",
          "variadic", "parameter type", "parameter name"]


def field_checks(entry, record, entries, gcc_inline):
    """Each field of a found record against GCC's view of the same function: a list of
    [field, position, GCC's value, the analyzer's value, kind], kind None where they agree and
    else the name of the disagreement (type_kind, and the cases below). GCC's view: `entry` (the
    definition where the file has one) and the other entries of the name, those of the same
    file for where it is first declared and whether it is defined there."""
    name = entry["name"]
    same = [e for e in entries if e["name"] == name and e["origin"] != "I"]
    in_file = [e for e in same if e["file"] == entry["file"]] or [entry]
    checks = []

    def check(field, position, gcc, analyzer, kind):
        checks.append([field, position, gcc, analyzer, None if gcc == analyzer else kind])

    check("file", None, entry["file"], record.get("file"), "another file")
    lines = sorted({e["line"] for e in in_file})
    got_line = record.get("line")
    if record.get("file") != entry["file"]:
        line_kind = "a line of another file"
    elif got_line in lines:
        line_kind = "a later declaration's line, not the first"
    elif isinstance(got_line, int) and got_line < lines[0]:
        line_kind = "before GCC's first declaration"
    else:
        line_kind = "a line where GCC has no declaration of it"
    check("line", None, lines[0], got_line, line_kind)
    defined = any(e["kind"] == "F" for e in in_file)
    check("definition", None, defined, bool(record.get("definition")),
          "a declaration where GCC sees the definition" if defined else
          "a definition where GCC sees declarations only")
    check("static", None, entry["static"], bool(record.get("static")),
          "not static where GCC's linkage is internal" if entry["static"] else
          "static where GCC's linkage is external")
    if gcc_inline is not None:
        check("inline", None, gcc_inline, bool(record.get("inline")),
              "not inline where GCC's declaration is" if gcc_inline else
              "inline where no declaration GCC sees is")
    want_ret, want_params, want_variadic = gcc_signature(entry)
    got_ret, got_params, got_variadic = analyzer_signature(record)
    others = [gcc_signature(e) for e in same if e is not entry]
    check("return type", None, want_ret, got_ret,
          type_kind(want_ret, got_ret, [o[0] for o in others]))
    check("parameter count", None, len(want_params), len(got_params),
          "more parameters than GCC's" if len(got_params) > len(want_params) else
          "fewer parameters than GCC's")
    check("variadic", None, want_variadic, got_variadic,
          "variadic where GCC's is not" if got_variadic else "not variadic where GCC's is")
    if len(want_params) != len(got_params):
        return checks  # the parameters cannot be paired
    for k, (a, b) in enumerate(zip(want_params, got_params)):
        check("parameter type", k + 1, a, b,
              type_kind(a, b, [o[1][k] for o in others if len(o[1]) == len(want_params)]))
    names = entry.get("names")
    if entry["kind"] == "F" and names is not None and len(names) == len(got_params):
        for k, (a, p) in enumerate(zip(names, record.get("params", []))):
            b = p.get("name", "")
            check("parameter name", k + 1, a, b,
                  "no name where GCC's definition has one" if not b else
                  "another name than the definition's")
    return checks


def type_kind(want, got, others):
    """How two normalised types differ: `others` are the same type in GCC's other declarations
    of the function, one of which the analyzer may have spelled."""
    if want == got:
        return None
    if got in others:
        return "the spelling of another declaration"
    ta, tb = tokenize(want), tokenize(got)
    if [t for t in ta if t not in QUALIFIERS] == [t for t in tb if t not in QUALIFIERS]:
        return "qualifiers"
    if ta == tb + ["*"] and len(tb) == 1 and tb[0] not in KEYWORDS:
        # A parameter of a function (or array) type that a typedef names is a pointer; the
        # record spells it as written, and the normalisation never expands a typedef.
        return "a typedef name as written where GCC writes the pointer it is adjusted to"
    ia = [t for t in ta if is_ident(t) and t not in KEYWORDS]
    ib = [t for t in tb if is_ident(t) and t not in KEYWORDS]
    if got == "int" and ia:
        return "int in place of a type"
    if ia != ib:
        if not ia or not ib:
            return "a typedef name against a basic type"
        return "another typedef or tag name"
    return "other"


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


def gcc_inline_names(flags, tree, unit, expected, entries, work, log):
    """Name -> whether GCC declares it inline, for the names of `expected`: any of the unit's
    declarations of the name (GCC merges `inline` over them, as C does) with an inline
    specifier, found in the unit as GCC's preprocessor writes it; None where none was found.
    The preprocessed text is removed afterwards: it is large."""
    wanted = {(e["file"], e["line"], e["name"]) for e in entries
              if e["name"] in expected and e["origin"] != "I"}
    if not wanted:
        return {}
    output = work + ".i"
    if run_gcc_preprocess(flags, tree, unit, output, log) != 0 or not os.path.exists(output):
        return {}
    with open(output, encoding="utf-8", errors="replace") as f:
        located = inline_declared(f, tree, wanted)
    os.unlink(output)
    out = {}
    for (_, _, name), value in located.items():
        if value is not None:
            out[name] = out.get(name, False) or value
    return out


def run(args):
    configured = os.path.realpath(args.configured)
    trees = {"bare": os.path.realpath(args.bare), "configured": configured}
    sources, headers, written_for = read_sample(args.sample)
    releases = {name: release(kernel_version(tree)) for name, tree in trees.items()}
    if releases["bare"] != releases["configured"]:
        sys.exit("run: the configured tree is linux %s, the bare one linux %s" % (
            releases["configured"], releases["bare"]))
    if written_for is not None and written_for != releases["configured"]:
        sys.exit("run: %s was written for linux %s, the trees are linux %s" % (
            args.sample, written_for, releases["configured"]))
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

    results = []  # one row per (mode, tree, file, expected function)
    files = []    # one row per (mode, tree, file)

    def key(path):
        return path.replace("/", "__")

    # kernel mode
    for source in sources:
        command = object_command(configured, source[:-2] + ".o", dry_run)
        names, filter_text = filter_names(args.scan, os.path.join(configured, source))
        aux = os.path.join(out, "gcc", key(source) + ".aux")
        inline_of = {}
        if command is None:
            gcc_note = "no compile command"
            expected, entries = {}, []
        else:
            flags = compile_flags(command, source)
            status, errors = run_gcc(flags, configured, source, aux, gcc_log)
            gcc_note = "gcc exit %d, %d errors" % (status, errors)
            entries = read_aux(aux, configured)
            expected = expected_for_source(entries, source, names)
            inline_of = gcc_inline_names(flags, configured, source, expected, entries,
                                         aux[:-4], gcc_log)
        for tree_name, tree in trees.items():
            json_path = os.path.join(out, "json", "kernel-%s-%s.json" % (tree_name, key(source)))
            status = run_analyzer(args.analyzer, ["-json_path=" + json_path,
                                                  "-filter_funs=" + filter_text,
                                                  "-source_dir=" + tree,
                                                  os.path.join(tree, source), "--"],
                                  analyzer_log)
            rows = compare_one(expected, read_records(json_path), "kernel", entries, inline_of)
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
        inline_of = {}
        if command is None:
            gcc_note = "no compile command for %s" % obj
            expected, entries = {}, []
        else:
            flags = compile_flags(command, obj[:-2] + ".c")
            status, errors = run_gcc(flags, configured, unit, aux, gcc_log)
            gcc_note = "gcc exit %d, %d errors (flags of %s)" % (status, errors, obj)
            entries = read_aux(aux, configured)
            expected = expected_for_header(entries, header)
            inline_of = gcc_inline_names(flags, configured, unit, expected, entries, aux[:-4],
                                         gcc_log)
        for tree_name, tree in trees.items():
            json_path = os.path.join(out, "json", "header-%s-%s.json" % (tree_name, key(header)))
            shutil.copyfile(os.path.join(tree, header), staging)
            status = run_analyzer(args.analyzer, ["-json_path=" + json_path,
                                                  "-source_dir=" + tree, "-rel_path=" + header,
                                                  staging, "--"], analyzer_log)
            rows = compare_one(expected, read_records(json_path), "header", entries, inline_of)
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
    mark_checks(results)
    report(out, results, files, args)


def mark_checks(results):
    """Qualifies each field disagreement: a record that a second parse found (`config` not
    empty) holds another configuration's declaration by design, and what the bare tree alone
    gets wrong is its stand-in configuration's doing as much as the analyzer's."""
    configured_ok = set()
    for r in results:
        if r["tree"] == "configured":
            for field, position, _, _, kind in r.get("checks", []):
                if kind is None:
                    configured_ok.add((r["mode"], r["file"], r["name"], field, position))
    for r in results:
        for c in r.get("checks", []):
            field, position, kind = c[0], c[1], c[4]
            if kind is None:
                continue
            if r.get("config"):
                kind += " (a second parse's record)"
            if r["tree"] == "bare" and (r["mode"], r["file"], r["name"], field,
                                        position) in configured_ok:
                kind = "bare tree only: " + kind
            c[4] = kind


def pct(a, b):
    return "%.1f%%" % (100.0 * a / b) if b else "n/a"


def report(out, results, files, args):
    with open(os.path.join(out, "results.jsonl"), "w") as f:
        for r in results:
            f.write(json.dumps(r) + "\n")
    lines = ["analyzer: %s" % args.analyzer,
             "trees: %s (configured), %s (bare), linux %s" % (
                 args.configured, args.bare, kernel_version(args.configured)),
             "sample: %s" % args.sample, ""]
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
    lines.extend(field_report(results))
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
    with open(os.path.join(out, "fields.txt"), "w") as f:
        for r in results:
            for field, position, gcc, analyzer, kind in r.get("checks", []):
                if kind is not None:
                    f.write("%s %s %s:%d %s: %s%s: %s\n  gcc:      %s\n  analyzer: %s\n"
                            "  records: gcc %s | analyzer %s%s\n" % (
                                r["mode"], r["tree"], r["file"], r["gcc_line"], r["name"],
                                field, " %d" % position if position else "", kind,
                                show(gcc), show(analyzer), r["gcc"], r["analyzer"],
                                " | config %s" % ",".join(r["config"]) if r.get("config")
                                else ""))
    sys.stdout.write(summary)
    sys.stdout.write("details: %s/{files,misses,mismatches,fields}.txt\n" % out)


FIELD_COLUMNS = [(m, t) for m in ("kernel", "header") for t in ("bare", "configured")]


def field_table(results, keep):
    """Agreement per field, in each mode and tree, over the found records that `keep` takes."""
    tally = {}
    for r in results:
        if not keep(r):
            continue
        for field, _, _, _, kind in r.get("checks", []):
            judged, agree = tally.get((field, r["mode"], r["tree"]), (0, 0))
            tally[(field, r["mode"], r["tree"])] = (judged + 1, agree + (kind is None))
    lines = ["  %-16s" % "field" + "".join("%22s" % ("%s %s" % c) for c in FIELD_COLUMNS)]
    for field in FIELDS:
        cells = []
        for mode, tree in FIELD_COLUMNS:
            judged, agree = tally.get((field, mode, tree), (0, 0))
            cells.append("%22s" % ("%d/%d %s" % (agree, judged, pct(agree, judged))))
        lines.append("  %-16s" % field + "".join(cells))
    return lines


def field_report(results):
    """The summary's field-by-field part: agreement per field in each mode and tree, over all
    the records found and over those of the tree's own configuration (`config` empty: a second
    parse's record is another configuration's declaration, which GCC does not see); then each
    kind of disagreement with its count and first example."""
    kinds = {}
    for r in results:
        for field, position, gcc, analyzer, kind in r.get("checks", []):
            if kind is not None:
                k = (field, kind, r["mode"], r["tree"])
                if k not in kinds:
                    kinds[k] = [0, "%s:%d %s%s: gcc %s, analyzer %s" % (
                        r["file"], r["gcc_line"], r["name"],
                        " (parameter %d)" % position if position else "", show(gcc),
                        show(analyzer))]
                kinds[k][0] += 1
    lines = ["fields of the records found, agreeing of judged (GCC's view: its entries of the "
             "function; inline from its preprocessed unit):"]
    lines.extend(field_table(results, lambda r: True))
    lines.append("")
    lines.append("the same, over the records of the tree's own configuration (config empty):")
    lines.extend(field_table(results, lambda r: not r.get("config")))
    lines.append("")
    if kinds:
        lines.append("field disagreements by kind (count, first example):")
        for (field, kind, mode, tree), (n, example) in sorted(
                kinds.items(), key=lambda kv: (FIELDS.index(kv[0][0]), kv[0][1], kv[0][2],
                                               kv[0][3])):
            lines.append("  %-15s %-7s %-11s %4d  %s" % (field, mode, tree, n, kind))
            lines.append("  %43s e.g. %s" % ("", example))
        lines.append("")
    return lines


def show(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return "`%s`" % value
    return str(value)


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
    # __attribute__((const)) and noreturn, as GCC writes them in a definition
    ("static const __u32 __arch_swab32 (__u32 val)", "__arch_swab32", "__u32 (__u32)"),
    ("extern volatile void panic (const char *fmt, ...)", "panic", "void (const char*, ...)"),
    ("extern const char *kobject_name (const struct kobject *kobj)", "kobject_name",
     "const char* (const struct kobject*)"),
    ("extern int (*const get_fn (void)) (int)", "get_fn", "int(*)(int) (void)"),
]

# aux-info entries: (line GCC writes, name, static, parameter names).
AUX_CASES = [
    ("/* lib/a.c:12:NF */ static int f (int a, char *b); /* (a, b) int a; char *b; */", "f",
     True, ["a", "b"]),
    ("/* lib/a.c:3:NC */ extern int g (int, ...);", "g", False, None),
    ("/* lib/a.c:4:NF */ extern int g (int x, ...); /* (x) int x; */", "g", False, ["x"]),
    ("/* lib/a.c:5:OF */ extern int old (void); /* () */", "old", False, []),
    ("/* lib/a.c:9:NF */ extern void (*signal (int sig, void (*func) (int))) (int); "
     "/* (sig, func) int sig; void (*func)(); */", "signal", False, ["sig", "func"]),
]

# GCC's preprocessed unit (line markers and all) and whether it declares a name at a file and
# line inline: True, False, or None where it declares no such name there.
INLINE_TEXT = """\
# 1 "lib/a.c"
static inline __attribute__((__always_inline__)) int f(int x) { return x; }
int g(int);
# 1 "include/linux/x.h" 1
extern void (*h(int (*cb)(void)))(int);
static __inline__ int k(void) { "{"; return '}'; } int m(void);
#pragma GCC diagnostic push
__attribute__((inline)) int n(void);
int p(void) { return k(); }
static inline void (*q(void))(int);
extern typeof(q) r; void *s = v; extern typeof(w) *t(void);
"""
INLINE_CASES = [
    (("lib/a.c", 1, "f"), True),   # attributes among the specifiers
    (("lib/a.c", 2, "g"), False),
    (("include/linux/x.h", 1, "h"), False),  # the declarator's own parentheses
    (("include/linux/x.h", 2, "k"), True),   # braces and quotes inside a body
    (("include/linux/x.h", 2, "m"), False),  # the declaration after a body on its line
    (("include/linux/x.h", 4, "n"), False),  # `inline` inside an attribute is no specifier
    (("include/linux/x.h", 5, "k"), None),   # a call inside a body is no declaration
    (("include/linux/x.h", 6, "q"), True),   # the specifiers before the declarator's `(`
    (("include/linux/x.h", 7, "r"), False),  # declared through typeof
    (("include/linux/x.h", 7, "t"), False),
    (("include/linux/x.h", 7, "v"), None),   # in an initializer
    (("include/linux/x.h", 7, "w"), None),   # in typeof()
    (("lib/a.c", 9, "f"), None),
]


def selftest_record(file, line, ret, params, **fields):
    record = {"kind": "function", "name": "f", "found": True, "file": file, "line": line,
              "return_type": ret, "params": [{"name": n, "type": t} for n, t in params],
              "variadic": False, "static": False, "inline": False, "definition": True,
              "config": []}
    record.update(fields)
    return record


# Field by field: (what, GCC's entries of the unit, the record, whether GCC declares `f`
# inline, the disagreements {field or field#parameter: kind}, the number of checks).
FIELD_CASES = [
    ("everything agrees",
     ["/* lib/a.c:7:NF */ extern int f (u64 n, const char *s); /* (n, s) u64 n; "
      "const char *s; */"],
     selftest_record("lib/a.c", 7, "int", [("n", "u64"), ("s", "const char *")]), False,
     {}, 12),
    ("the first declaration's line, the definition's names",
     ["/* lib/a.c:3:NC */ static int f (int);",
      "/* lib/a.c:9:NF */ static int f (int v); /* (v) int v; */"],
     selftest_record("lib/a.c", 9, "int", [("x", "int")], static=True), False,
     {"line": "a later declaration's line, not the first",
      "parameter name#1": "another name than the definition's"}, 10),
    ("a header's declaration where the file defines the name",
     ["/* include/linux/f.h:4:NC */ extern int f (int);",
      "/* lib/a.c:9:NF */ extern int f (int v); /* (v) int v; */"],
     selftest_record("include/linux/f.h", 4, "int", [("v", "int")], definition=False), False,
     {"file": "another file", "line": "a line of another file",
      "definition": "a declaration where GCC sees the definition"}, 10),
    ("static, inline, a name left out",
     ["/* lib/a.c:2:NF */ static int f (int v); /* (v) int v; */"],
     selftest_record("lib/a.c", 2, "int", [("", "int")]), True,
     {"static": "not static where GCC's linkage is internal",
      "inline": "not inline where GCC's declaration is",
      "parameter name#1": "no name where GCC's definition has one"}, 10),
    ("types: another declaration's spelling, int, qualifiers, a typedef against its type",
     ["/* include/linux/f.h:4:NC */ extern __kernel_size_t f (u32, const char *, u64, "
      "size_t);",
      "/* lib/a.c:9:NF */ extern size_t f (u32 a, const char *b, u64 c, size_t d); "
      "/* (a, b, c, d) u32 a; const char *b; u64 c; size_t d; */"],
     selftest_record("lib/a.c", 9, "__kernel_size_t",
                     [("a", "unsigned int"), ("b", "char *"), ("c", "int"), ("d", "ssize_t")]),
     None,
     {"return type": "the spelling of another declaration",
      "parameter type#1": "a typedef name against a basic type",
      "parameter type#2": "qualifiers",
      "parameter type#3": "int in place of a type",
      "parameter type#4": "another typedef or tag name"}, 15),
    ("a return type's own qualifiers are not compared",
     ["/* lib/a.c:2:NF */ extern volatile void f (int v); /* (v) int v; */"],
     selftest_record("lib/a.c", 2, "const void", [("v", "const int")]), False, {}, 10),
    ("a typedef of a function type as written, GCC's adjusted to a pointer",
     ["/* lib/a.c:2:NF */ extern int f (get_block_t *g); /* (g) get_block_t *g; */"],
     selftest_record("lib/a.c", 2, "int", [("g", "get_block_t")]), False,
     {"parameter type#1": "a typedef name as written where GCC writes the pointer it is "
      "adjusted to"}, 10),
    ("a declaration: no names to judge; the parameter count and variadic",
     ["/* include/linux/f.h:4:NC */ extern int f (int, long int, ...);"],
     selftest_record("include/linux/f.h", 4, "int", [("a", "int")], definition=False), False,
     {"parameter count": "fewer parameters than GCC's",
      "variadic": "not variadic where GCC's is"}, 8),
]


def selftest():
    failed = 0
    cases = 0
    for line, name, static, names in AUX_CASES:
        cases += 1
        got = [(e["name"], e["static"], e["names"]) for e in aux_entries([line], "/nowhere")]
        if got != [(name, static, names)]:
            print("aux-info %r: %r, want %r" % (line, got, [(name, static, names)]))
            failed += 1
    located = inline_declared(INLINE_TEXT.splitlines(), "/nowhere", [k for k, _ in INLINE_CASES])
    for key, want in INLINE_CASES:
        cases += 1
        if located.get(key, "absent") != want:
            print("inline %r: %r, want %r" % (key, located.get(key, "absent"), want))
            failed += 1
    for what, aux, record, inline, want, count in FIELD_CASES:
        cases += 1
        entries = aux_entries(aux, "/nowhere")
        entry = expected_for_header(entries, "lib/a.c").get("f") or entries[0]
        checks = field_checks(entry, record, entries, inline)
        got = {c[0] + ("#%d" % c[1] if c[1] else ""): c[4] for c in checks if c[4]}
        if (got, len(checks)) != (want, count):
            print("fields, %s: %r in %d checks, want %r in %d" % (what, got, len(checks), want,
                                                                  count))
            failed += 1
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
    cases += len(NORMALISE_CASES) + len(PROTOTYPE_CASES)
    print("selftest: %d of %d cases fail" % (failed, cases))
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
