#!/usr/bin/env python3
"""Makes CoprocessorBootPei.lines, the address-to-line map that `cpboot-vp cover` reads.

  make_line_map.py TWIN SHIPPED OUT LLVM_OBJDUMP LLVM_SYMBOLIZER

TWIN is the image built with the shipped image's flags plus -gline-tables-only (DWARF line
tables, no change to code generation), SHIPPED the image as shipped. The build fails (exit 1)
unless the code and data of both are the same: equal bytes, and equal places in the image for
every absolute address that a base relocation patches (the twin's headers are larger, so its
sections lie elsewhere; its .text also ends with a debug directory that the shipped image lacks).

The line table is read by LLVM's own DWARF reader: llvm-objdump lists the instructions and
llvm-symbolizer, given all their addresses at once, answers in JSON with each address's source
line and the chain of inlined functions there. Debian's libdw reads ELF files only, and these
images are PE32; a DWARF reader of our own would be the code most likely to be wrong.

The map (text, one record a line; offsets are from the start of the code section):
  cpboot-lines 1
  code SIZE SHA256              the shipped code section's bytes, as the image file holds them
  file N PATH
  fn N NAME
  at OFFSET FILE:LINE:FN[:e] ... frames from the innermost out; e marks a function's entry
  nl OFFSET FILE:LINE:FN ...    an instruction of line 0 (code of no particular line): the
                                places of the instruction before it in its function, for the
                                jump that it may be, and for nothing else
"""
import hashlib
import json
import re
import struct
import subprocess
import sys

HIGHLOW = 3


def fail(msg):
    print(f"make_line_map: {msg}", file=sys.stderr)
    sys.exit(1)


def read_pe(path):
    with open(path, "rb") as f:
        b = f.read()
    pe = struct.unpack_from("<I", b, 0x3C)[0]
    if b[pe:pe + 4] != b"PE\0\0":
        fail(f"{path}: not a PE image")
    nsec, = struct.unpack_from("<H", b, pe + 6)
    optsize, = struct.unpack_from("<H", b, pe + 20)
    opt = pe + 24
    entry, = struct.unpack_from("<I", b, opt + 16)
    base, = struct.unpack_from("<I", b, opt + 28)
    secs = []
    for i in range(nsec):
        name, vsize, va, rsize, roff = struct.unpack_from("<8sIIII", b, opt + optsize + 40 * i)
        name = name.rstrip(b"\0").decode()
        size = min(vsize, rsize) if vsize else rsize
        secs.append({"name": name, "va": va, "vsize": vsize, "data": b[roff:roff + size]})
    relocs = []
    reloc = next((s for s in secs if s["name"] == ".reloc"), None)
    if reloc:
        d, p = reloc["data"], 0
        while p + 8 <= len(d):
            page, size = struct.unpack_from("<II", d, p)
            if size < 8:
                break
            for q in range(p + 8, p + size, 2):
                e, = struct.unpack_from("<H", d, q)
                if e >> 12 == HIGHLOW:
                    relocs.append(page + (e & 0xFFF))
            p += size
    return {"entry": entry, "base": base, "secs": secs, "relocs": relocs}


def place(img, rva):
    for s in img["secs"]:
        if s["va"] <= rva <= s["va"] + max(s["vsize"], len(s["data"])):
            return (s["name"], rva - s["va"])
    return ("?", rva)


def normalized(img, name, length):
    """The first `length` bytes of section `name`, each relocated word replaced by the place in
    the image (section, offset) that it addresses."""
    s = next((s for s in img["secs"] if s["name"] == name), None)
    if s is None:
        fail(f"no {name} section")
    data = s["data"][:length]
    out = []
    sites = sorted(r - s["va"] for r in img["relocs"] if s["va"] <= r < s["va"] + length)
    pos = 0
    for off in sites:
        out.append(data[pos:off])
        value, = struct.unpack_from("<I", data, off)
        out.append(place(img, value - img["base"]))
        pos = off + 4
    out.append(data[pos:])
    return out


def main():
    if len(sys.argv) != 6:
        fail("usage: make_line_map.py TWIN SHIPPED OUT LLVM_OBJDUMP LLVM_SYMBOLIZER")
    twin_path, shipped_path, out_path, objdump, symbolizer = sys.argv[1:]
    twin, shipped = read_pe(twin_path), read_pe(shipped_path)
    ship_text = next(s for s in shipped["secs"] if s["name"] == ".text")
    twin_text = next(s for s in twin["secs"] if s["name"] == ".text")
    for s in shipped["secs"]:
        if s["name"] == ".reloc":
            continue
        if normalized(twin, s["name"], s["vsize"]) != normalized(shipped, s["name"], s["vsize"]):
            fail(f"{twin_path}: its {s['name']} differs from {shipped_path}'s: the line map "
                 "would not describe the shipped code")
    if place(twin, twin["entry"]) != place(shipped, shipped["entry"]):
        fail(f"{twin_path}: its entry point differs from {shipped_path}'s")

    code_size = ship_text["vsize"]
    text_va = twin_text["va"]
    dis = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-j", ".text", twin_path],
                         check=True, capture_output=True, text=True).stdout
    addrs = [int(m.group(1), 16) for m in re.finditer(r"^ *([0-9a-f]+):", dis, re.M)]
    addrs = [a for a in addrs if text_va <= a < text_va + code_size]
    sym = subprocess.run(
        [symbolizer, f"--obj={twin_path}", "--output-style=JSON", "--inlines"],
        input="".join(f"0x{a:x}\n" for a in addrs), check=True, capture_output=True,
        text=True).stdout
    files, fns, rows = {}, {}, []
    prev_frames, prev_fn = [], None
    for line in sym.splitlines():
        rec = json.loads(line)
        addr = int(rec["Address"], 16)
        frames = []
        for fr in rec.get("Symbol", []):
            if not fr.get("FileName") or not fr.get("Line"):
                continue
            f = files.setdefault(fr["FileName"], len(files))
            n = fns.setdefault(fr["FunctionName"], len(fns))
            start = fr.get("StartAddress") or ""
            entry = ":e" if start and int(start, 16) == addr else ""
            frames.append(f"{f}:{fr['Line']}:{n}{entry}")
        symbols = rec.get("Symbol", [])
        outer = symbols[-1].get("FunctionName") if symbols else None
        if not frames and symbols and symbols[0].get("FileName") and outer == prev_fn:
            # Code that the line table gives line 0 (no particular line: merged or hoisted
            # code) has no line to count for; a jump there is placed at the line before it in
            # its function, so that the jump is not lost.
            rows.append(f"nl {addr - text_va:x} " + " ".join(prev_frames))
        elif frames:
            rows.append(f"at {addr - text_va:x} " + " ".join(frames))
            prev_frames, prev_fn = [f.removesuffix(":e") for f in frames], outer
        elif not (symbols and symbols[0].get("FileName")):
            prev_frames, prev_fn = [], None  # data: no function continues past it
    if not rows:
        fail(f"{twin_path}: no line information")

    sha = hashlib.sha256(ship_text["data"][:code_size]).hexdigest()
    with open(out_path, "w") as out:
        out.write("cpboot-lines 1\n")
        out.write(f"code {code_size} {sha}\n")
        for path, n in files.items():
            out.write(f"file {n} {path}\n")
        for name, n in fns.items():
            out.write(f"fn {n} {name}\n")
        out.write("\n".join(rows) + "\n")


main()
