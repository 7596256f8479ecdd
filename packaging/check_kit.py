#!/usr/bin/env python3
"""Builds the release archives of a configured build and checks them.

    check_kit.py BUILD/packaging/kit.json WORKDIR

1. `cpack` makes NAME-VERSION.tar.gz and NAME-VERSION.zip in WORKDIR; both must hold the same
   files under the directory NAME-VERSION/, the required ones among them, nothing of the tools,
   each artefact equal to the build's own, and SHA256SUMS must list every other file with its
   digest.
2. In the archive's copy: CoprocessorBootPkg.dec and CoprocessorBootPei.inf must have the sections
   and keys that their grammars require; their GUIDs must agree with the definitions in the
   sources that kit.json names, and with the firmware file CoprocessorBootPei.ffs, whose
   dependency expression must be CoprocessorBootPei.depex byte for byte, whose image the .inf's
   and whose version section the .inf's VERSION_STRING.
3. docs/integration.md's flash-description lines must name the .inf and the files it lists.
4. `cmake --install` into WORKDIR/prefix must install the tools, which report the version, and
   the kit as the archive holds it.
Prints the archive's listing, then `ok`. Exit status 0 when every check holds, 1 otherwise (each
failed check on a line of its own).
"""
import hashlib
import io
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import zipfile

KIT_ROOT_FILES = {'README.md', 'CHANGELOG.md', 'SHA256SUMS'}
KIT_DIRS = ('CoprocessorBootPkg/', 'firmware/', 'docs/')
PKG = 'CoprocessorBootPkg'
MODULE_DIR = PKG + '/CoprocessorBootPei/'
DEC = PKG + '/CoprocessorBootPkg.dec'
INF = MODULE_DIR + 'CoprocessorBootPei.inf'
REQUIRED = [DEC, INF, MODULE_DIR + 'CoprocessorBootPei.efi', MODULE_DIR + 'CoprocessorBootPei.te',
            MODULE_DIR + 'CoprocessorBootPei.depex', PKG + '/Include/CoprocessorBootPpi.h',
            'firmware/CoprocessorBootPei.ffs', 'firmware/CoprocessorBootPei-debug.efi',
            'firmware/CoprocessorBootPei.map', 'docs/integration.md', 'README.md', 'CHANGELOG.md',
            'SHA256SUMS']
# Archive member -> the build's file of which it must be a copy (relative to bin_dir).
FROM_BUILD = {MODULE_DIR + 'CoprocessorBootPei.efi': 'CoprocessorBootPei.efi',
              MODULE_DIR + 'CoprocessorBootPei.te': 'CoprocessorBootPei.te',
              MODULE_DIR + 'CoprocessorBootPei.depex': 'CoprocessorBootPei.depex',
              MODULE_DIR + 'CoprocessorBootPei.inf': 'CoprocessorBootPei.inf',
              'firmware/CoprocessorBootPei.ffs': 'CoprocessorBootPei.ffs',
              'firmware/CoprocessorBootPei-debug.efi': 'CoprocessorBootPei-debug.efi',
              'firmware/CoprocessorBootPei.map': 'CoprocessorBootPei.map'}
TOOLS = ['cpboot-vp', 'cpboot-vp-plot', 'cpboot-fv',
         'CoprocessorBootPei.efi']
VERSIONED_TOOLS = ['cpboot-vp', 'cpboot-fv']

DEC_SECTIONS = {'Defines', 'Includes', 'LibraryClasses', 'Guids', 'Protocols', 'Ppis',
                'PcdsFeatureFlag', 'PcdsFixedAtBuild', 'PcdsPatchableInModule', 'PcdsDynamic',
                'PcdsDynamicEx', 'UserExtensions'}
INF_SECTIONS = {'Defines', 'Sources', 'BuildOptions', 'Binaries', 'Includes', 'LibraryClasses',
                'Packages', 'Guids', 'Protocols', 'Ppis', 'Pcd', 'PcdEx', 'FixedPcd', 'FeaturePcd',
                'PatchPcd', 'Depex', 'UserExtensions'}
INF_MODULE_TYPES = {'BASE', 'SEC', 'PEI_CORE', 'PEIM', 'DXE_CORE', 'DXE_DRIVER', 'DXE_SAL_DRIVER',
                    'DXE_RUNTIME_DRIVER', 'DXE_SMM_DRIVER', 'SMM_CORE', 'MM_STANDALONE',
                    'MM_CORE_STANDALONE', 'UEFI_DRIVER', 'UEFI_APPLICATION', 'USER_DEFINED',
                    'HOST_APPLICATION'}
INF_BINARY_TYPES = {'ACPI', 'ASL', 'BIN', 'COMPAT16', 'DISPOSABLE', 'DXE_DEPEX', 'FREEFORM', 'FV',
                    'GUID', 'LIB', 'PE32', 'PEI_DEPEX', 'PIC', 'RAW', 'SMM_DEPEX', 'SUBTYPE_GUID',
                    'TE', 'UI', 'UNI_UI', 'UNI_VER', 'VER'}
INF_USAGES = {'PRODUCES', 'CONSUMES', 'SOMETIMES_PRODUCES', 'SOMETIMES_CONSUMES',
              'ALWAYS_PRODUCES', 'ALWAYS_CONSUMES', 'TO_START', 'BY_START', 'NOTIFY', 'UNDEFINED'}
# GUID C names that the framework's own base package declares, which the .inf may name.
FRAMEWORK_NAMES = {('Ppis', 'gEfiPeiStallPpiGuid'): 'MdePkg/MdePkg.dec'}
FRAMEWORK_PPIS = {'1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56'}  # the Stall PPI

CNAME = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
REGISTRY = re.compile(r'^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-'
                      r'[0-9A-Fa-f]{12}$')
HEX32 = re.compile(r'^0[xX][0-9A-Fa-f]{8}$')
C_GUID = re.compile(r'^\{\s*(0[xX][0-9A-Fa-f]{1,8})\s*,\s*(0[xX][0-9A-Fa-f]{1,4})\s*,\s*'
                    r'(0[xX][0-9A-Fa-f]{1,4})\s*,\s*\{((?:\s*0[xX][0-9A-Fa-f]{1,2}\s*,){7}'
                    r'\s*0[xX][0-9A-Fa-f]{1,2}\s*)\}\s*\}$')

FILE_TYPE_PEIM = 0x06
SECTION_PE32, SECTION_TE, SECTION_VERSION, SECTION_UI = 0x10, 0x12, 0x14, 0x15
SECTION_RAW, SECTION_PEI_DEPEX = 0x19, 0x1B
DEPEX_PUSH, DEPEX_AND, DEPEX_OR, DEPEX_NOT, DEPEX_TRUE, DEPEX_FALSE, DEPEX_END = range(2, 9)


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition


def registry_of(data1, data2, data3, data4):
    return '%08X-%04X-%04X-%s-%s' % (data1, data2, data3, bytes(data4[:2]).hex().upper(),
                                     bytes(data4[2:]).hex().upper())


def c_guid(text):
    """The registry form of a C initialiser { 0x..., 0x..., 0x..., { 8 bytes } }, or None."""
    m = C_GUID.match(text.strip())
    if not m:
        return None
    tail = [int(b, 16) for b in m.group(4).split(',')]
    return registry_of(int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16), tail)


def guid_bytes_registry(raw):
    return registry_of(int.from_bytes(raw[0:4], 'little'), int.from_bytes(raw[4:6], 'little'),
                       int.from_bytes(raw[6:8], 'little'), raw[8:16])


def source_guid(source_dir, entry):
    """The GUID that the source file of ENTRY defines for its symbol: the first macro or variable
    definition of that name whose initialiser is a GUID."""
    path = os.path.join(source_dir, entry['file'])
    with open(path, encoding='utf-8') as f:
        text = f.read().replace('\\\n', ' ')
    symbol = re.escape(entry['symbol'])
    m = re.search(r'(?<![A-Za-z0-9_])' + symbol + r'\s*=?\s*(\{[^{}]*\{[^{}]*\}\s*\})', text)
    if not m:
        raise ValueError('%s: no GUID definition of %s' % (entry['file'], entry['symbol']))
    value = c_guid(m.group(1))
    if value is None:
        raise ValueError('%s: %s is not a GUID: %s' % (entry['file'], entry['symbol'], m.group(1)))
    return value


def parse_sections(text, known, what, checks):
    """Splits the text of a .dec or .inf into [(name, arch, [(line number, line, comment)])]:
    comments start with #, section headers are [Name] or [Name.Arch...], lists by commas."""
    sections = []
    for number, raw in enumerate(text.splitlines(), 1):
        line, _, comment = raw.partition('#')
        line = line.strip()
        if not line:
            continue
        header = re.match(r'^\[(.+)\]$', line)
        if header:
            names = [n.strip() for n in header.group(1).split(',')]
            parts = [n.split('.') for n in names]
            for p in parts:
                checks.expect(p[0] in known, '%s:%d: unknown section [%s]' % (what, number, p[0]))
                checks.expect(all(CNAME.match(x) for x in p[1:]),
                              '%s:%d: bad section modifier in [%s]' % (what, number, line))
            checks.expect(len({p[0] for p in parts}) == 1,
                          '%s:%d: one section name per header' % (what, number))
            sections.append((parts[0][0], [p[1] if len(p) > 1 else 'common' for p in parts], []))
            continue
        if not checks.expect(sections, '%s:%d: an entry before any section' % (what, number)):
            continue
        sections[-1][2].append((number, line, comment.strip()))
    return sections


def defines(sections, what, checks):
    checks.expect(sections and sections[0][0] == 'Defines', '%s: [Defines] must come first' % what)
    found = [s for s in sections if s[0] == 'Defines']
    checks.expect(len(found) == 1, '%s: exactly one [Defines] section' % what)
    values = {}
    for _, _, entries in found:
        for number, line, _ in entries:
            key, eq, value = line.partition('=')
            if checks.expect(eq and CNAME.match(key.strip()),
                             '%s:%d: not KEY = VALUE: %s' % (what, number, line)):
                checks.expect(key.strip() not in values,
                              '%s:%d: %s given twice' % (what, number, key.strip()))
                values[key.strip()] = value.strip()
    return values


def format_version(value):
    return bool(HEX32.match(value) or re.match(r'^\d+\.\d+$', value))


def check_dec(text, members, kit, guid_table, checks):
    """The package declaration; returns {(section, cname): registry GUID}."""
    sections = parse_sections(text, DEC_SECTIONS, DEC, checks)
    d = defines(sections, DEC, checks)
    for key in ('DEC_SPECIFICATION', 'PACKAGE_NAME', 'PACKAGE_GUID', 'PACKAGE_VERSION'):
        checks.expect(key in d, '%s: [Defines] lacks %s' % (DEC, key))
    checks.expect(format_version(d.get('DEC_SPECIFICATION', '')), DEC + ': bad DEC_SPECIFICATION')
    checks.expect(d.get('PACKAGE_NAME') == PKG, DEC + ': PACKAGE_NAME is not ' + PKG)
    checks.expect(REGISTRY.match(d.get('PACKAGE_GUID', '')), DEC + ': bad PACKAGE_GUID')
    checks.expect(d.get('PACKAGE_VERSION') == kit['package_version'],
                  '%s: PACKAGE_VERSION %s, expected %s' % (DEC, d.get('PACKAGE_VERSION'),
                                                           kit['package_version']))
    includes = [line for name, _, entries in sections if name == 'Includes'
                for _, line, _ in entries]
    checks.expect(includes, DEC + ': no [Includes] directory')
    for inc in includes:
        relative = not inc.startswith('/') and '\\' not in inc and '..' not in inc.split('/')
        checks.expect(relative, '%s: include directory %s is not inside the package' % (DEC, inc))
        prefix = PKG + '/' + inc.rstrip('/') + '/'
        checks.expect(any(m.startswith(prefix) and m.endswith('.h') for m in members),
                      '%s: include directory %s holds no header in the kit' % (DEC, inc))
    declared = {}
    for name, _, entries in sections:
        if name not in ('Guids', 'Ppis', 'Protocols'):
            continue
        for number, line, _ in entries:
            cname, eq, value = line.partition('=')
            cname = cname.strip()
            registry = c_guid(value) if eq else None
            if not checks.expect(CNAME.match(cname) and registry,
                                 '%s:%d: not CName = { GUID }: %s' % (DEC, number, line)):
                continue
            checks.expect(all(c != cname for _, c in declared),
                          '%s:%d: %s declared twice' % (DEC, number, cname))
            checks.expect(registry not in declared.values(),
                          '%s:%d: %s repeats a GUID' % (DEC, number, cname))
            declared[(name, cname)] = registry
    expected = {(e['section'], e['cname']): g for e, g in guid_table}
    for key, g in expected.items():
        checks.expect(declared.get(key) == g, '%s: [%s] %s is %s, the sources say %s'
                      % (DEC, key[0], key[1], declared.get(key), g))
    for key in declared:
        checks.expect(key in expected, '%s: [%s] %s is in no source' % (DEC, key[0], key[1]))
    # Each GUID defined in a public header: that header is in the package's include directory.
    internal = {'module/include/' + h for h in kit['internal_headers'].split(';') if h}
    for e, _ in guid_table:
        if e['file'].startswith('module/include/') and e['file'] not in internal:
            shipped = PKG + '/Include/' + e['file'][len('module/include/'):]
            checks.expect(shipped in members, '%s: %s, which defines %s, is not shipped'
                          % (DEC, e['file'], e['cname']))
    return declared


def check_inf(text, members, kit, declared, checks):
    """The binary module's description; returns {binary type: [file name]} and the defines."""
    sections = parse_sections(text, INF_SECTIONS, INF, checks)
    d = defines(sections, INF, checks)
    for key in ('INF_VERSION', 'BASE_NAME', 'FILE_GUID', 'MODULE_TYPE', 'VERSION_STRING'):
        checks.expect(key in d, '%s: [Defines] lacks %s' % (INF, key))
    checks.expect(format_version(d.get('INF_VERSION', '')), INF + ': bad INF_VERSION')
    checks.expect(d.get('BASE_NAME') == kit['name'], INF + ': BASE_NAME is not ' + kit['name'])
    checks.expect(REGISTRY.match(d.get('FILE_GUID', '')), INF + ': bad FILE_GUID')
    checks.expect(d.get('FILE_GUID', '').upper() == kit['file_guid'].upper(),
                  '%s: FILE_GUID %s, the build names the file %s'
                  % (INF, d.get('FILE_GUID'), kit['file_guid']))
    checks.expect(d.get('MODULE_TYPE') in INF_MODULE_TYPES, INF + ': unknown MODULE_TYPE')
    checks.expect(d.get('MODULE_TYPE') == 'PEIM', INF + ': MODULE_TYPE is not PEIM')
    checks.expect(d.get('VERSION_STRING') == kit['version'], '%s: VERSION_STRING %s, expected %s'
                  % (INF, d.get('VERSION_STRING'), kit['version']))
    checks.expect(not any(s[0] == 'Sources' for s in sections),
                  INF + ': a binary module has no [Sources]')
    packages = [line for name, _, entries in sections if name == 'Packages'
                for _, line, _ in entries]
    checks.expect(PKG + '/' + PKG + '.dec' in packages, INF + ': [Packages] lacks the package')
    checks.expect(DEC in members, INF + ': its package is not in the kit')
    binaries = {}
    for name, arches, entries in sections:
        if name != 'Binaries':
            continue
        checks.expect(arches == ['IA32'], INF + ': binaries are for IA32, not %s' % arches)
        for number, line, _ in entries:
            fields = [f.strip() for f in line.split('|')]
            if not checks.expect(2 <= len(fields) <= 4 and fields[0] in INF_BINARY_TYPES,
                                 '%s:%d: not TYPE|FILE[|TARGET[|FAMILY]]: %s'
                                 % (INF, number, line)):
                continue
            path = fields[1]
            checks.expect(MODULE_DIR + path in members and '..' not in path.split('/'),
                          '%s:%d: %s is not beside the .inf in the kit' % (INF, number, path))
            if len(fields) > 2:
                checks.expect(fields[2] == '*' or CNAME.match(fields[2]),
                              '%s:%d: bad target %s' % (INF, number, fields[2]))
            binaries.setdefault(fields[0], []).append(path)
    for kind in ('TE', 'PE32', 'PEI_DEPEX'):
        checks.expect(len(binaries.get(kind, [])) == 1, '%s: [Binaries.IA32] needs one %s file'
                      % (INF, kind))
    for name, _, entries in sections:
        if name not in ('Guids', 'Ppis', 'Protocols'):
            continue
        for number, line, comment in entries:
            checks.expect(CNAME.match(line), '%s:%d: not a C name: %s' % (INF, number, line))
            usage = comment.lstrip('#').split()
            checks.expect(usage and usage[0] in INF_USAGES,
                          '%s:%d: %s has no usage comment' % (INF, number, line))
            framework = FRAMEWORK_NAMES.get((name, line))
            checks.expect((name, line) in declared or framework in packages,
                          '%s:%d: [%s] %s is declared by no listed package'
                          % (INF, number, name, line))
            if line == 'gCoprocessorBootPpiGuid':
                checks.expect(usage and usage[0] == 'PRODUCES', INF + ': the PPI is not PRODUCES')
    return binaries, d


def ffs_sections(data, checks):
    """The (type, data) of each section of firmware file DATA, its header checked."""
    if not checks.expect(len(data) >= 24, 'CoprocessorBootPei.ffs: shorter than a file header'):
        return None, []
    size = int.from_bytes(data[20:23], 'little')
    checks.expect(size == len(data), 'CoprocessorBootPei.ffs: size field 0x%X, %d bytes'
                  % (size, len(data)))
    checks.expect(data[18] == FILE_TYPE_PEIM, 'CoprocessorBootPei.ffs: not a PEIM file')
    header = bytearray(data[:24])
    header[17] = 0
    header[23] = 0
    checks.expect(sum(header) % 256 == 0, 'CoprocessorBootPei.ffs: bad header checksum')
    if data[19] & 0x40:
        checks.expect((sum(data[24:size]) + data[17]) % 256 == 0,
                      'CoprocessorBootPei.ffs: bad data checksum')
    found, at = [], 24
    while at + 4 <= size:
        length = int.from_bytes(data[at:at + 3], 'little')
        if not checks.expect(4 <= length <= size - at,
                             'CoprocessorBootPei.ffs: section at 0x%X out of bounds' % at):
            break
        found.append((data[at + 3], data[at + 4:at + length]))
        at += (length + 3) & ~3
    return guid_bytes_registry(data[0:16]), found


def check_depex(expression, ppis, checks):
    """A PEI dependency expression: PUSH GUID, AND, OR, NOT, TRUE, FALSE, one END last; each
    operator with its operands on the stack, one value left; each GUID a PPI we know."""
    depth, at, ended = 0, 0, False
    while at < len(expression) and not ended:
        op = expression[at]
        at += 1
        if op == DEPEX_PUSH:
            guid = expression[at:at + 16]
            if not checks.expect(len(guid) == 16, '.depex: truncated PUSH'):
                return
            checks.expect(guid_bytes_registry(guid) in ppis,
                          '.depex: PUSH of %s, which is no known PPI' % guid_bytes_registry(guid))
            at += 16
            depth += 1
        elif op in (DEPEX_TRUE, DEPEX_FALSE):
            depth += 1
        elif op in (DEPEX_AND, DEPEX_OR):
            checks.expect(depth >= 2, '.depex: AND/OR without two operands')
            depth -= 1
        elif op == DEPEX_NOT:
            checks.expect(depth >= 1, '.depex: NOT without an operand')
        elif op == DEPEX_END:
            ended = True
        else:
            checks.expect(False, '.depex: opcode 0x%02X is not one of a PEI expression' % op)
            return
    checks.expect(ended and at == len(expression), '.depex: END is not its last byte')
    checks.expect(depth == 1, '.depex: leaves %d values, not one' % depth)


def ucs2(data):
    text = data.decode('utf-16-le', errors='replace')
    return text[:-1] if text.endswith('\0') else None


def check_ffs(files, kit, inf_defines, binaries, ppis, checks):
    name, found = ffs_sections(files['firmware/CoprocessorBootPei.ffs'], checks)
    checks.expect(name == kit['file_guid'].upper() == inf_defines.get('FILE_GUID', '').upper(),
                  'CoprocessorBootPei.ffs: file GUID %s, the .inf says %s'
                  % (name, inf_defines.get('FILE_GUID')))
    kinds = [k for k, _ in found]
    checks.expect(kinds and kinds[0] == SECTION_PEI_DEPEX,
                  'CoprocessorBootPei.ffs: the dependency expression is not its first section')
    by_kind = {}
    for k, body in found:
        checks.expect(k not in by_kind or k == SECTION_RAW,
                      'CoprocessorBootPei.ffs: two sections of type 0x%02X' % k)
        by_kind[k] = body
    depex = files.get(MODULE_DIR + binaries.get('PEI_DEPEX', ['?'])[0])
    checks.expect(depex is not None and by_kind.get(SECTION_PEI_DEPEX) == depex,
                  'CoprocessorBootPei.depex is not the firmware file\'s dependency expression')
    if depex is not None:
        check_depex(depex, ppis, checks)
    form, image_kind = ('TE', SECTION_TE) if kit['ffs_form'] == 'TE' else ('PE32', SECTION_PE32)
    image = files.get(MODULE_DIR + binaries.get(form, ['?'])[0])
    checks.expect(image is not None and by_kind.get(image_kind) == image,
                  'CoprocessorBootPei.ffs: its %s image is not the .inf\'s' % form)
    ui = by_kind.get(SECTION_UI)
    checks.expect(ui is not None and ucs2(ui) == inf_defines.get('BASE_NAME'),
                  'CoprocessorBootPei.ffs: user-interface name is not BASE_NAME')
    version = by_kind.get(SECTION_VERSION, b'')
    checks.expect(len(version) >= 4 and ucs2(version[2:]) == kit['version'],
                  'CoprocessorBootPei.ffs: version section %r, expected %s'
                  % (ucs2(version[2:]) if len(version) >= 4 else None, kit['version']))
    checks.expect(inf_defines.get('VERSION_STRING') == kit['version'],
                  'CoprocessorBootPei.inf: VERSION_STRING differs from the version section')


def check_fdf_lines(doc, binaries, members, checks):
    """The flash-description lines of docs/integration.md: the INF statement with its rule
    override names the kit's .inf, and each leaf of [Rule.Common.PEIM.BINARY] takes a file type
    and extension that the .inf lists."""
    what = 'docs/integration.md'
    statements = re.findall(r'^\s*INF\s+RuleOverride\s*=\s*BINARY\s+(\S+)\s*$', doc, re.M)
    checks.expect(statements, what + ': no INF RuleOverride = BINARY line')
    for path in statements:
        checks.expect(path == INF and path in members,
                      '%s: the INF line names %s, the kit holds %s' % (what, path, INF))
    rule = re.search(r'^\s*\[Rule\.Common\.PEIM\.BINARY\]\s*\n\s*FILE\s+PEIM\s*=\s*\$\(NAMED_GUID\)'
                     r'[^{\n]*\{\s*\n(.*?)^\s*\}', doc, re.M | re.S)
    if not checks.expect(rule, what + ': no [Rule.Common.PEIM.BINARY] with FILE PEIM = '
                         '$(NAMED_GUID) { ... }'):
        return
    leaves = {}
    for line in rule.group(1).splitlines():
        m = re.match(r'^\s*([A-Z0-9_]+)\s+([A-Z0-9_]+)\b.*\|\s*(\.\w+)\s*$', line)
        if m:
            leaves[m.group(1)] = (m.group(2), m.group(3))
    for section in ('PEI_DEPEX', 'TE'):
        checks.expect(section in leaves, '%s: the rule has no %s leaf' % (what, section))
    for section, (kind, ext) in leaves.items():
        checks.expect(any(p.endswith(ext) for p in binaries.get(kind, [])),
                      '%s: the rule\'s %s leaf takes a %s file %s, which the .inf does not list'
                      % (what, section, kind, ext))


def read_archives(directory, base, checks):
    """{member path below the top directory: bytes} of the .tar.gz and of the .zip."""
    result = []
    tar_path = os.path.join(directory, base + '.tar.gz')
    zip_path = os.path.join(directory, base + '.zip')
    for path in (tar_path, zip_path):
        checks.expect(os.path.isfile(path), '%s was not made' % os.path.basename(path))
    if not all(os.path.isfile(p) for p in (tar_path, zip_path)):
        return None, None, None
    with tarfile.open(tar_path, 'r:gz') as t:
        entries = {}
        listing = []
        for m in t.getmembers():
            checks.expect(m.name == base or m.name.startswith(base + '/'),
                          'tar: %s is outside %s/' % (m.name, base))
            checks.expect(m.isfile() or m.isdir(), 'tar: %s is not a file or directory' % m.name)
            if m.isfile():
                rel = m.name[len(base) + 1:]
                entries[rel] = t.extractfile(m).read()
                mode = stat.filemode(m.mode | stat.S_IFREG)
                listing.append('%s %8d  %s' % (mode, m.size, m.name))
        result.append(entries)
    with zipfile.ZipFile(zip_path) as z:
        entries = {}
        for info in z.infolist():
            checks.expect(info.filename.startswith(base + '/'),
                          'zip: %s is outside %s/' % (info.filename, base))
            if not info.is_dir():
                entries[info.filename[len(base) + 1:]] = z.read(info)
        result.append(entries)
    return result[0], result[1], sorted(listing, key=lambda l: l.split()[-1])


def check_sums(files, checks):
    text = files.get('SHA256SUMS', b'').decode('ascii', errors='replace')
    listed = {}
    for number, line in enumerate(text.splitlines(), 1):
        m = re.match(r'^([0-9a-f]{64})  (\S.*)$', line)
        if not checks.expect(m, 'SHA256SUMS:%d: not DIGEST  PATH' % number):
            continue
        checks.expect(m.group(2) not in listed, 'SHA256SUMS: %s twice' % m.group(2))
        listed[m.group(2)] = m.group(1)
    others = set(files) - {'SHA256SUMS'}
    checks.expect(set(listed) == others, 'SHA256SUMS: lists %s, the kit has %s more'
                  % (sorted(set(listed) - others), sorted(others - set(listed))))
    for path, digest in listed.items():
        if path in files:
            checks.expect(hashlib.sha256(files[path]).hexdigest() == digest,
                          'SHA256SUMS: wrong digest of %s' % path)
    return len(listed)


def run(command, checks, what, cwd=None):
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=180, check=False)
    except (OSError, subprocess.TimeoutExpired) as e:
        checks.expect(False, '%s: %s' % (what, e))
        return None
    output = done.stdout.decode('utf-8', errors='replace')
    checks.expect(done.returncode == 0, '%s: exit %d\n%s' % (what, done.returncode, output))
    return output if done.returncode == 0 else None


def text_of(files, member):
    return files.get(member, b'').decode('utf-8', errors='replace')


def read_file(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError:
        return None


def tree_files(root):
    found = {}
    for directory, _, names in os.walk(root):
        for n in names:
            path = os.path.join(directory, n)
            with open(path, 'rb') as f:
                found[os.path.relpath(path, root).replace(os.sep, '/')] = f.read()
    return found


def main(argv):
    if len(argv) != 3:
        print('usage: check_kit.py BUILD/packaging/kit.json WORKDIR', file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding='utf-8') as f:
            kit = json.load(f)
    except (OSError, ValueError) as e:
        print('check_kit.py: %s: %s' % (argv[1], e), file=sys.stderr)
        return 2
    work = os.path.abspath(argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checks = Checks()
    base = '%s-%s' % (kit['name'], kit['version'])

    guid_table = []
    for e in kit['guids']:
        try:
            guid_table.append((e, source_guid(kit['source_dir'], e)))
        except (OSError, ValueError) as err:
            checks.expect(False, 'sources: %s' % err)

    run([kit['cpack'], '--config', os.path.join(kit['binary_dir'], 'CPackConfig.cmake'),
         '-B', os.path.join(work, 'cpack')], checks, 'cpack')
    files, zipped, listing = read_archives(os.path.join(work, 'cpack'), base, checks)
    if files is None:
        print('\n'.join('FAIL: ' + f for f in checks.failures))
        return 1
    checks.expect(files == zipped, 'the .zip does not hold the files of the .tar.gz: %s'
                  % sorted(set(files) ^ set(zipped)))
    when_built = [w for w in kit['firmware_files_when_built'].split(';') if w]
    required = REQUIRED + ['firmware/' + w for w in when_built
                           if os.path.exists(os.path.join(kit['bin_dir'], w))]
    for r in required:
        checks.expect(r in files, 'the kit lacks %s' % r)
    for w in when_built:
        if not os.path.exists(os.path.join(kit['bin_dir'], w)):
            checks.expect('firmware/' + w not in files, 'the kit has %s, which was not built' % w)
    for m in files:
        checks.expect(m in KIT_ROOT_FILES or m.startswith(KIT_DIRS),
                      'the kit holds %s, outside its layout' % m)
    for member, built in FROM_BUILD.items():
        checks.expect(files.get(member) == read_file(os.path.join(kit['bin_dir'], built)),
                      '%s is not the build\'s %s' % (member, built))
    for m in files:
        if m.startswith(PKG + '/Include/'):
            source = os.path.join(kit['source_dir'], 'module/include', m[len(PKG + '/Include/'):])
            checks.expect(os.path.isfile(source) and read_file(source) == files[m],
                          '%s is not module/include\'s' % m)
    summed = check_sums(files, checks)

    declared = check_dec(text_of(files, DEC), set(files), kit, guid_table, checks)
    binaries, inf_defines = check_inf(text_of(files, INF), set(files), kit, declared, checks)
    ppis = {g for (s, _), g in declared.items() if s == 'Ppis'} | FRAMEWORK_PPIS
    if 'firmware/CoprocessorBootPei.ffs' in files:
        check_ffs(files, kit, inf_defines, binaries, ppis, checks)
    check_fdf_lines(text_of(files, 'docs/integration.md'), binaries, set(files), checks)

    prefix = os.path.join(work, 'prefix')
    run([kit['cmake'], '--install', kit['binary_dir'], '--prefix', prefix], checks,
        'cmake --install')
    built_tools = ['cpboot-image'] if os.path.exists(os.path.join(kit['bin_dir'], 'cpboot-image')) \
        else []
    for tool in TOOLS + built_tools:
        path = os.path.join(prefix, 'bin', tool)
        checks.expect(os.path.isfile(path), 'cmake --install: no bin/%s' % tool)
        checks.expect(tool.endswith(('.efi', '.so')) or os.access(path, os.X_OK),
                      'cmake --install: bin/%s is not executable' % tool)
    for tool in VERSIONED_TOOLS:
        out = run([os.path.join(prefix, 'bin', tool), '--version'], checks, tool + ' --version')
        checks.expect(out is None or out.strip() == '%s %s' % (tool, kit['version']),
                      '%s --version says %r, expected "%s %s"' % (tool, out, tool, kit['version']))
    if os.path.isdir(prefix):
        installed = {k: v for k, v in tree_files(prefix).items() if not k.startswith('bin/')}
        checks.expect(installed == files, 'cmake --install: the kit differs from the archive\'s: %s'
                      % sorted(set(installed) ^ set(files)))

    if checks.failures:
        print('\n'.join('FAIL: ' + f for f in checks.failures))
        return 1
    print('%s.tar.gz (the .zip holds the same %d files; SHA256SUMS lists %d):'
          % (base, len(files), summed))
    print('\n'.join(listing))
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
