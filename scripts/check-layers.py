#!/usr/bin/env python3
"""Checks that the folders of vp/ include headers of their own layer's folder and of lower layers
only, the layers as vp/layers.txt lists them (lowest first).

usage: check-layers.py VP_DIR [LAYERS_FILE]

Every '#include "FOLDER/..."' of a .cpp or .h file under VP_DIR whose FOLDER is a folder of the
list is checked; includes of other folders (support/, the module's headers) are not. Prints one
line per include of a later layer, or of another folder of the same line, and exits 1 when there
is any; exits 2 (one line) when the list is unreadable or names a folder twice; 0 otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.MULTILINE)


def read_layers(path):
    rank = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f):
            for folder in line.split("#", 1)[0].split():
                if folder in rank:
                    raise ValueError(f"{path}: {folder} listed twice")
                rank[folder] = number
    return rank


def main(argv):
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
