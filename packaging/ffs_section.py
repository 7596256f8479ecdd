#!/usr/bin/env python3
"""Writes the data of one section of a firmware file (.ffs) to a file of its own.

    ffs_section.py FILE.ffs TYPE -o OUT

TYPE is a section type by name (PEI_DEPEX, PE32, TE, USER_INTERFACE, VERSION, RAW) or number.
The build uses it to make CoprocessorBootPei.depex from CoprocessorBootPei.ffs, so that the
binary module's dependency expression is the firmware file's, byte for byte. The file must hold
exactly one section of that type. Exit status: 0 written; 2 refused input (one line on standard
error, nothing written); 1 the output could not be written.
"""
import os
import sys
import tempfile

SECTION_TYPES = {'PE32': 0x10, 'TE': 0x12, 'VERSION': 0x14, 'USER_INTERFACE': 0x15,
                 'RAW': 0x19, 'PEI_DEPEX': 0x1B}
FILE_HEADER_SIZE = 24
LARGE_FILE_HEADER_SIZE = 32
ATTRIB_LARGE_FILE = 0x01
MAX_INPUT = 16 << 20


class Refused(Exception):
    pass


def sections(data):
    """The (type, data) pairs of the sections of firmware file DATA, each bound checked."""
    if len(data) < FILE_HEADER_SIZE:
        raise Refused('not a firmware file: %d bytes, shorter than a file header' % len(data))
    size = int.from_bytes(data[20:23], 'little')
    header = FILE_HEADER_SIZE
    if data[19] & ATTRIB_LARGE_FILE:
        if len(data) < LARGE_FILE_HEADER_SIZE:
            raise Refused('not a firmware file: truncated large-file header')
        size = int.from_bytes(data[24:32], 'little')
        header = LARGE_FILE_HEADER_SIZE
    if size < header or size > len(data):
        raise Refused('not a firmware file: its size 0x%X does not fit the %d bytes read'
                      % (size, len(data)))
    at = header
    while at < size:
        if size - at < 4:
            raise Refused('section at 0x%X: truncated header' % at)
        length = int.from_bytes(data[at:at + 3], 'little')
        kind = data[at + 3]
        head = 4
        if length == 0xFFFFFF:
            if size - at < 8:
                raise Refused('section at 0x%X: truncated extended header' % at)
            length = int.from_bytes(data[at + 4:at + 8], 'little')
            head = 8
        if length < head or length > size - at:
            raise Refused('section at 0x%X: size 0x%X outside the file' % (at, length))
        yield kind, data[at + head:at + length]
        at += (length + 3) & ~3


def main(argv):
    if len(argv) != 5 or argv[3] != '-o':
        print('usage: ffs_section.py FILE.ffs TYPE -o OUT', file=sys.stderr)
        return 2
    source, kind_text, out = argv[1], argv[2], argv[4]
    try:
        kind = SECTION_TYPES[kind_text] if kind_text in SECTION_TYPES else int(kind_text, 0)
        if not 0 <= kind <= 0xFF:
            raise ValueError
    except ValueError:
        print('ffs_section.py: %r is not a section type' % kind_text, file=sys.stderr)
        return 2
    try:
        if os.path.exists(out) and os.path.samefile(source, out):
            raise Refused('the output is the input')
        with open(source, 'rb') as f:
            data = f.read(MAX_INPUT + 1)
        if len(data) > MAX_INPUT:
            raise Refused('larger than %d bytes' % MAX_INPUT)
        found = [body for k, body in sections(data) if k == kind]
        if len(found) != 1:
            raise Refused('%d sections of type 0x%02X, expected one' % (len(found), kind))
    except (Refused, OSError) as e:
        print('ffs_section.py: %s: %s' % (source, e), file=sys.stderr)
        return 2
    temp = None
    try:  # written whole or not at all
        fd, temp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(out)), prefix='.section')
        with os.fdopen(fd, 'wb') as f:
            f.write(found[0])
        os.chmod(temp, 0o644)
        os.replace(temp, out)
    except OSError as e:
        if temp is not None and os.path.exists(temp):
            os.unlink(temp)
        print('ffs_section.py: %s: %s' % (out, e), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
