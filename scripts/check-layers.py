#!/usr/bin/env python3
"""Checks that the folders of vp/ include headers of their own layer's folder and of lower layers
only, the layers as vp/layers.txt lists them (lowest first).

usage: check-layers.py VP_DIR [LAYERS_FILE]
       check-layers.py --archives LAYERS_FILE FOLDER=LIBRARY.a...
       check-layers.py --self-test

Every '#include "FOLDER/..."' of a .cpp or .h file under VP_DIR whose FOLDER is a folder of the
list is checked; includes of other folders (support/, the module's headers) are not. Prints one
line per include of a later layer, or of another folder of the same line, and exits 1 when there
is any; exits 2 (one line) when the list is unreadable or names a folder twice; 0 otherwise.
--archives does the same for the folders' static libraries, as the linker sees them: a symbol
that a folder's library needs and does not define, defined by the library of a later layer (or
of another folder of its own layer), is a call against the order, one line each (nm reads them).
--self-test checks the checker on a small tree of its own: a back edge and an include between
two folders of one layer are found, an include of a lower layer or of an unlisted folder is not.
"""
import contextlib
import io
import os
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"/]+)/[^"]*"', re.MULTILINE)


def read_layers(path):
    rank = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f):
            for folder in line.split("#", 1)[0].split():
                if folder in rank:
                    raise ValueError(f"{path}: {folder} listed twice")
                rank[folder] = number
    return rank


def symbols(archive):
    """The external symbols that `archive` defines (not weakly) and those it leaves undefined."""
    out = subprocess.run(["nm", "-P", "-g", archive], check=True, capture_output=True,
                         text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v", "W", "V", "u"):
            defined.add(name)
    return defined, undefined - defined


def demangle(name):
    """The C++ name of the symbol `name` (c++filt), or `name` itself when there is none."""
    try:
        return subprocess.run(["c++filt", name], check=True, capture_output=True,
                              text=True).stdout.strip() or name
    except (OSError, subprocess.CalledProcessError):
        return name


def check_archives(layers_file, pairs):
    rank = read_layers(layers_file)
    libraries = {}
    for pair in pairs:
        folder, sep, archive = pair.partition("=")
        if not sep or folder not in rank:
            raise ValueError(f"{pair}: not FOLDER=LIBRARY of a folder in {layers_file}")
        libraries[folder] = symbols(archive)
    definer = {}
    for folder, (defined, _) in libraries.items():
        for name in defined:
            definer.setdefault(name, folder)
    faults = []
    for folder, (_, undefined) in sorted(libraries.items(), key=lambda x: (rank[x[0]], x[0])):
        for name in sorted(undefined):
            other = definer.get(name)
            if other is not None and other != folder and rank[other] >= rank[folder]:
                kind = "a folder of its own layer" if rank[other] == rank[folder] else "a later layer"
                faults.append(f"{folder}/ needs {demangle(name)} from {other}/, {kind}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def self_test():
    files = {
        "layers.txt": "# lowest first\nlow\nmid side\nhigh\n",
        "low/A.h": '#include "support/X.h"\n',
        "mid/B.cpp": '#include "low/A.h"\n#include "mid/B.h"\n\n#include "high/C.h"\n',
        "side/D.h": '#include "mid/B.h"\n',
        "high/C.h": '#include "mid/B.h"\n#include "side/D.h"\n',
    }
    expected = ["mid/B.cpp:4: mid/ includes high/, a later layer",
                "side/D.h:1: side/ includes mid/, a folder of its own layer"]
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = main(["check-layers.py", root])
    if rc != 1 or out.getvalue().splitlines() != expected:
        print(f"check-layers: self-test failed: exit {rc}, printed {out.getvalue()!r}")
        return 1
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) >= 3 and argv[1] == "--archives":
        try:
            return check_archives(argv[2], argv[3:])
        except (OSError, UnicodeDecodeError, ValueError, subprocess.CalledProcessError) as e:
            print(f"check-layers: {e}", file=sys.stderr)
            return 2
    if len(argv) not in (2, 3):
        print("usage: check-layers.py VP_DIR [LAYERS_FILE]", file=sys.stderr)
        return 2
    root = argv[1]
    try:
        rank = read_layers(argv[2] if len(argv) == 3 else os.path.join(root, "layers.txt"))
    except (OSError, UnicodeDecodeError, ValueError) as e:
        print(f"check-layers: {e}", file=sys.stderr)
        return 2
    faults = []
    for folder in sorted(rank):
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        for dirpath, _, names in os.walk(directory):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    if target == folder or target not in rank:
                        continue
                    if rank[target] >= rank[folder]:
                        line = text.count("\n", 0, m.start()) + 1
                        where = os.path.relpath(path, root)
                        kind = "a folder of its own layer" if rank[target] == rank[folder] else "a later layer"
                        faults.append(f"{where}:{line}: {folder}/ includes {target}/, {kind}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
