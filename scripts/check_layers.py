#!/usr/bin/env python3
"""Checks that the #include lines of app/ only point down the layers.

    python3 scripts/check_layers.py [--root DIR]

Prints one line per forbidden include and exits 1 if there is any.
Only quoted includes (and angle includes naming an app/ folder) are looked at;
Qt, std and third-party headers are nobody's business here.
"""

import argparse
import os
import re
import sys

# ---------------------------------------------------------------------------
# The rules. Adjust here.
# ---------------------------------------------------------------------------

# Feature folders: logic in the files directly in the folder, views in its
# subfolders.
FEATURES = ["catalog", "account", "tickets", "downloads", "update", "admin", "operations"]

# Where a file sits, by its path from app/. First match wins.
#   *          one path segment (a file or a folder name)
#   **         one or more segments
#   {feature}  any folder of FEATURES
PLACES = [
    ("model",       "model/**"),
    ("core",        "core/**"),
    ("platform/ui", "platform/ui/**"),   # the pickers and notifier: built on widgets
    ("platform",    "platform/**"),
    ("widgets",     "widgets/**"),
    ("context",     "context/**"),       # the composition of the services
    ("frame",       "shell/frame/**"),
    ("root",        "shell/*"),          # only files directly in shell/
    ("logic",       "{feature}/*"),
    ("view",        "{feature}/*/**"),
]

# What each layer may include. "view:same" means views of the same feature
# only; "*" means anything that has a layer.
LOWER = {"model", "core", "platform"}
ALLOWED = {
    "model":       {"model"},
    "core":        LOWER,
    "platform":    LOWER,
    "platform/ui": LOWER | {"platform/ui", "widgets"},
    "logic":       LOWER | {"logic"},
    "context":     LOWER | {"logic", "context"},
    "widgets":     LOWER | {"widgets"},
    "frame":       LOWER | {"logic", "context", "platform/ui", "widgets", "frame"},
    "view":        LOWER | {"logic", "context", "platform/ui", "widgets", "frame", "view:same"},
    "root":        {"*"},
}

# Features that no other feature may include: the console's administration
# is reached only through core interfaces (Credentials, AdminCalls), the
# frame and the root.
PRIVATE_FEATURES = {"admin"}

# Generated files any source may include. {stem} is the including file's name
# without its extension (Qt's moc output for a .cpp that declares a QObject).
GENERATED = [r"build_settings\.h", r"{stem}\.moc", r"moc_{stem}\.cpp"]

SOURCE_SUFFIXES = (".h", ".cpp")

# ---------------------------------------------------------------------------


def _match(pattern, parts):
    """Matches path segments against a PLACES pattern."""
    pat = pattern.split("/")

    def go(i, j):
        if i == len(pat):
            return j == len(parts)
        if j == len(parts):
            return False
        p = pat[i]
        if p == "**":
            return any(go(i + 1, k) for k in range(j + 1, len(parts) + 1))
        if p == "*" or p == parts[j] or (p == "{feature}" and parts[j] in FEATURES):
            return go(i + 1, j + 1)
        return False

    return go(0, 0)


def classify(rel):
    """Returns (layer, feature) for a path from app/, or (None, None)."""
    parts = rel.split("/")
    for layer, pattern in PLACES:
        if _match(pattern, parts):
            feature = parts[0] if layer in ("logic", "view") else None
            return layer, feature
    return None, None


def describe(layer, feature):
    if layer is None:
        return "no layer"
    if layer == "logic":
        return f"{feature} logic"
    if layer == "view":
        return f"{feature} view"
    return layer


def allowed(src, src_feature, dst, dst_feature):
    rules = ALLOWED[src]
    if "*" in rules:
        return True
    if (dst_feature in PRIVATE_FEATURES and src in ("logic", "view") and dst in ("logic", "view")
            and src_feature != dst_feature):
        return False
    if dst == "view":
        return "view:same" in rules and src_feature == dst_feature
    return dst in rules


INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]*)"|<([^>]*)>)')
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)")


def code_lines(text):
    """Yields (line number, line) for lines that start in plain code: not
    inside a block comment or a raw string literal, and not in #if 0."""
    starts_in_code = []
    state = "code"
    raw_end = ""
    i, n = 0, len(text)
    starts_in_code.append(True)
    while i < n:
        c = text[i]
        if c == "\n":
            if state in ("line", "string", "char"):
                # A line comment continues over a backslash-newline; an
                # unterminated literal is a mistake the compiler will name.
                if not (state == "line" and i > 0 and text[i - 1] == "\\"):
                    state = "code"
            starts_in_code.append(state == "code")
            i += 1
            continue
        if state == "code":
            two = text[i:i + 2]
            if two == "//":
                state, i = "line", i + 2
                continue
            if two == "/*":
                state, i = "block", i + 2
                continue
            if c == '"':
                if text[_token_start(text, i):i] in ("R", "u8R", "uR", "UR", "LR"):
                    open_paren = text.find("(", i)
                    if open_paren > 0:
                        state = "raw"
                        raw_end = ")" + text[i + 1:open_paren] + '"'
                        i = open_paren + 1
                        continue
                state = "string"
            elif c == "'" and not _is_digit_separator(text, i):
                state = "char"
            i += 1
        elif state == "block":
            if text.startswith("*/", i):
                state, i = "code", i + 2
            else:
                i += 1
        elif state == "raw":
            end = text.find(raw_end, i)
            if end < 0:
                break
            # Keep the line starts inside the literal marked as such.
            starts_in_code.extend(False for _ in range(text.count("\n", i, end)))
            i = end + len(raw_end)
            state = "code"
        elif state in ("string", "char"):
            quote = '"' if state == "string" else "'"
            if c == "\\":
                i += 2 if i + 1 < n and text[i + 1] != "\n" else 1
                continue
            if c == quote:
                state = "code"
            i += 1
        else:  # line comment
            i += 1

    skipping = 0  # depth inside an #if 0 block
    for number, line in enumerate(text.split("\n"), start=1):
        if number - 1 < len(starts_in_code) and not starts_in_code[number - 1]:
            continue
        cond = CONDITIONAL.match(line)
        if cond:
            word, rest = cond.group(1), cond.group(2).split("//")[0].strip()
            if skipping:
                if word.startswith("if"):
                    skipping += 1
                elif word == "endif" or (skipping == 1 and word in ("else", "elif")):
                    skipping -= 1
            elif word == "if" and rest == "0":
                skipping = 1
            continue
        if not skipping:
            yield number, line


def _token_start(text, i):
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_."):
        j -= 1
    return j


def _is_digit_separator(text, i):
    start = _token_start(text, i)
    return start < i and text[start].isdigit()


def check(root):
    """Returns (violations, files checked, includes checked)."""
    violations = []
    unknown_folders = set()
    files = includes = 0
    display_base = os.getcwd()

    def shown(path):
        rel = os.path.relpath(path, display_base)
        return path if rel.startswith("..") else rel

    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            src, src_feature = classify(rel)
            files += 1
            if src is None:
                where = os.path.relpath(folder, root).replace(os.sep, "/")
                if where not in unknown_folders:
                    unknown_folders.add(where)
                    label = "app/ itself" if where == "." else where + "/"
                    violations.append(
                        f"{shown(folder)}/: files in {label} belong to no layer "
                        f"(place the folder in the table of check_layers.py)")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            stem = os.path.splitext(name)[0]
            generated = [re.compile(g.replace("{stem}", re.escape(stem)) + "$") for g in GENERATED]
            for number, line in code_lines(text):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quoted, target = m.group(1) is not None, m.group(1) or m.group(2)
                if not quoted and not _names_app_folder(target, root):
                    continue  # Qt, std, third party
                includes += 1
                if any(g.match(target) for g in generated):
                    continue
                where = f"{shown(path)}:{number}:"
                parts = target.split("/")
                if "." in parts or ".." in parts:
                    violations.append(f"{where} relative include {target} "
                                      f"(write it from app/ as root)")
                    continue
                dst, dst_feature = classify(target)
                if dst is None and len(parts) == 1 and os.path.exists(os.path.join(folder, target)):
                    violations.append(f"{where} relative include {target} "
                                      f"(write it from app/ as root)")
                    continue
                if dst is None or not allowed(src, src_feature, dst, dst_feature):
                    violations.append(f"{where} {describe(src, src_feature)} may not include "
                                      f"{target} ({describe(dst, dst_feature)})")
    return violations, files, includes


def _names_app_folder(target, root):
    first = target.split("/")[0]
    return "/" in target and os.path.isdir(os.path.join(root, first))


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks the include directions of app/.")
    parser.add_argument("--root", default=os.path.join(here, os.pardir, "app"),
                        help="the app/ folder to check (default: app/ next to scripts/)")
    args = parser.parse_args(argv)
    root = os.path.normpath(args.root)
    if not os.path.isdir(root):
        print(f"check_layers: {root} is not a folder", file=sys.stderr)
        return 2

    violations, files, includes = check(root)
    for v in violations:
        print(v)
    if violations:
        print(f"check_layers: {len(violations)} forbidden include(s) or unplaced folder(s) "
              f"in {files} files")
        return 1
    print(f"check_layers: {files} files, {includes} includes, all pointing down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
