#!/usr/bin/env python3
"""Runs clang-tidy or clang's static analyzer over the compile units of the folders listed in
scripts/source-folders, as the given builds' compile_commands.json compile them.

    check-units.py tidy|analyze JOBS BUILD-DIR...

A unit that the tool found clean is remembered in build/lint-cache/TOOL/ under a key: a SHA-256 of
the tool's version, its configuration (every .clang-tidy), the unit's compile arguments, the unit as the
preprocessor expands it, and the bytes of every file the preprocessor read for it (so an edited
comment or NOLINT in a header counts too). A unit whose key is cached as clean is skipped; any
other unit is checked, and its findings are printed. CPBOOT_LINT_CACHE=0 checks every unit.
Exit 1 when any unit has findings or could not be checked.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
CACHE = os.path.join(ROOT, "build", "lint-cache")
MARKER = re.compile(rb'^# \d+ "((?:[^"\\]|\\.)*)"', re.M)


def folders():
    with open(os.path.join(ROOT, "scripts", "source-folders"), encoding="utf-8") as f:
        names = [line.split("#", 1)[0].strip() for line in f]
    return tuple(n.rstrip("/") + "/" for n in names if n)


def compile_args(entry):
    """The unit's compiler arguments, without the compiler and without output and depfile flags."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a not in ("-c", "-MD", "-MMD"):
            out.append(a)
    return out


def tool_version(cmd):
    p = subprocess.run(cmd + ["--version"], capture_output=True, text=True, check=False)
    return p.stdout + p.stderr


def tidy_configs():
    """Every .clang-tidy of the tree (the top-level one and the folders' own), names and contents."""
    text = ""
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if d not in (".git", "build"))
        if ".clang-tidy" in files:
            path = os.path.join(top, ".clang-tidy")
            with open(path, encoding="utf-8") as f:
                text += os.path.relpath(path, ROOT) + "\0" + f.read() + "\0"
    return text


def units(tool, dbs):
    """(name, cwd, source, command, preprocessor command, key material) of every unit."""
    wanted = folders()
    if tool == "tidy":
        salt = "tidy\0" + tool_version(["clang-tidy"]) + "\0" + tidy_configs()
    else:
        salt = "analyze\0" + tool_version(["clang++"])
    result = []
    for db in dbs:
        with open(os.path.join(ROOT, db, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
        for e in entries:
            source = os.path.realpath(os.path.join(e["directory"], e["file"]))
            path = os.path.relpath(source, ROOT)
            if not path.startswith(wanted):
                continue
            args = compile_args(e)
            if tool == "tidy":
                cmd = ["clang-tidy", "-p", os.path.join(ROOT, db), "--quiet", source]
            else:
                args = [a for a in args if not a.startswith("-fsanitize")]
                cmd = ["clang++", "--analyze", "-Xclang", "-analyzer-werror",
                       "-Xclang", "-analyzer-output=text", "-o", "/dev/null"] + args
            pre = ["clang++"] + args + ["-E", "-o", "-"]
            result.append((db + ": " + path, e["directory"], cmd, pre, salt + "\0" + "\0".join(args)))
    return result


_file_hashes = {}


def file_hash(path):
    if path not in _file_hashes:
        try:
            with open(path, "rb") as f:
                _file_hashes[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            _file_hashes[path] = "missing"
    return _file_hashes[path]


def key_of(cwd, pre, material):
    """The unit's cache key, or None when it cannot be preprocessed (then it is always checked)."""
    p = subprocess.run(pre, cwd=cwd, capture_output=True, check=False)
    if p.returncode != 0:
        return None
    h = hashlib.sha256(material.encode())
    h.update(b"\0")
    h.update(p.stdout)
    for name in sorted({m.group(1) for m in MARKER.finditer(p.stdout)}):
        text = name.decode("utf-8", "surrogateescape")
        if text.startswith("<"):
            continue  # <built-in>, <command line>
        path = os.path.join(cwd, text.encode("utf-8", "surrogateescape").decode("unicode_escape"))
        h.update(b"\0" + name + b"\0" + file_hash(path).encode())
    return h.hexdigest()


def main():
    tool, jobs, dbs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    label = {"tidy": "clang-tidy", "analyze": "static analyzer"}[tool]
    use_cache = os.environ.get("CPBOOT_LINT_CACHE", "1") != "0"
    cache_dir = os.path.join(CACHE, tool)
    os.makedirs(cache_dir, exist_ok=True)
    todo = units(tool, dbs)

    def check(unit):
        name, cwd, cmd, pre, material = unit
        key = key_of(cwd, pre, material) if use_cache else None
        mark = os.path.join(cache_dir, key) if key else None
        if mark and os.path.exists(mark):
            os.utime(mark)  # in use: kept by the pruning below
            return name, "cached", "", key
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, check=False)
        text = p.stdout + p.stderr
        if p.returncode != 0 or "warning:" in text or "error:" in text:
            return name, "findings", text, key
        if mark:
            with open(mark, "w", encoding="utf-8") as f:
                f.write(name + "\n")
        return name, "clean", "", key

    seen = set()
    counts = {"cached": 0, "clean": 0, "findings": 0}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, state, text, key in pool.map(check, todo):
            counts[state] += 1
            seen.add(key)
            if state == "findings":
                print("== " + name + "\n" + text)
    if use_cache:  # keys of units as they were, unused for 30 days (other branches' keep theirs)
        now = time.time()
        for old in set(os.listdir(cache_dir)) - seen:
            path = os.path.join(cache_dir, old)
            if now - os.path.getmtime(path) > 30 * 86400:
                os.remove(path)
    print(f"{label}: {len(todo)} units ({counts['cached']} known clean, {counts['clean']} checked "
          f"clean), {counts['findings']} with findings")
    if not todo:
        print(f"{label}: no units found", file=sys.stderr)
        return 1
    return 1 if counts["findings"] else 0


if __name__ == "__main__":
    sys.exit(main())
