#!/usr/bin/env bash
# clang's static analyzer over every source of module/, vp/, pecoff/, imagetool/ and hostio/: the
# host build as the sanitizer build compiles it (preset `asan`), and the firmware image's sources,
# IA-32 backend included, as the firmware build compiles them. Any analyzer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/asan/compile_commands.json ] || cmake --preset asan >/dev/null
[ -f build/firmware/compile_commands.json ] || cmake --preset firmware >/dev/null
python3 - "$PWD" "$(nproc)" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys

root, jobs = sys.argv[1], int(sys.argv[2])
units = []
for db in ("build/asan", "build/firmware"):
    for c in json.load(open(os.path.join(root, db, "compile_commands.json"))):
        path = os.path.relpath(c["file"], root)
        if not path.startswith(("module/", "vp/", "pecoff/", "imagetool/", "hostio/")):
            continue
        args = c["arguments"] if "arguments" in c else shlex.split(c["command"])
        out, skip = [], False
        for a in args[1:]:
            if skip:
                skip = False
            elif a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif a not in ("-c", "-MD", "-MMD") and not a.startswith("-fsanitize"):
                out.append(a)
        cmd = ["clang++", "--analyze", "-Xclang", "-analyzer-werror",
               "-Xclang", "-analyzer-output=text", "-o", "/dev/null"] + out
        units.append((db + ": " + path, c["directory"], cmd))

def analyze(unit):
    name, cwd, cmd = unit
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    return name, p.returncode, p.stdout + p.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for name, rc, text in pool.map(analyze, units):
        if rc != 0 or "warning:" in text or "error:" in text:
            failed += 1
            print("== " + name + "\n" + text)
print(f"static analyzer: {len(units)} units, {failed} with findings")
sys.exit(1 if failed else 0)
PY
