#!/usr/bin/env python3
"""Prints what a Windows program's resources say about it:

    version FileDescription=... OriginalFilename=... (each string of the version resource)
    manifest <the manifest's text, one line>

read from the resource section of the file, as the loader and Explorer find
them (version: type 16, id 1; manifest: type 24, id 1). Exit status 1 when
the file is no PE image or has no resource section."""
import struct
import sys

RT_VERSION, RT_MANIFEST = 16, 24


def sections(data):
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    for i in range(count):
        name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        yield name.rstrip(b"\0").decode(), va, vsize, raw, rsize


def resources(data):
    """{(type, id): bytes} for resources with numeric type and id (first language)."""
    rsrc = [s for s in sections(data) if s[0] == ".rsrc"]
    if not rsrc:
        raise ValueError("no resource section")
    _, va, _, raw, _ = rsrc[0]

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, raw + offset)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * i)
            yield ident, target

    found = {}
    for rtype, to_names in entries(0):
        if rtype & 0x80000000 or not to_names & 0x80000000:
            continue
        for rid, to_langs in entries(to_names & 0x7FFFFFFF):
            if rid & 0x80000000 or not to_langs & 0x80000000:
                continue
            for _, leaf in entries(to_langs & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, raw + leaf)
                start = raw + rva - va
                found[(rtype, rid)] = data[start:start + size]
                break
    return found


def version_strings(block):
    """The StringFileInfo values of a VS_VERSION_INFO block."""
    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", block, offset)
        key_end = offset + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[offset + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        return key, length, value_length, kind, value_start

    def children(offset, end):
        while offset < end:
            length = struct.unpack_from("<H", block, offset)[0]
            if length == 0:
                return
            yield offset
            offset = (offset + length + 3) & ~3

    values = {}
    key, length, value_length, _, start = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version resource")
    for child in children((start + value_length + 3) & ~3, length):
        ckey, clength, _, _, cstart = node(child)
        if ckey != "StringFileInfo":
            continue
        for table in children(cstart, child + clength):
            _, tlength, _, _, tstart = node(table)
            for string in children(tstart, table + tlength):
                skey, _, svalue_length, _, sstart = node(string)
                text = block[sstart:sstart + 2 * svalue_length].decode("utf-16-le")
                values[skey] = text.rstrip("\0")
    return values


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        found = resources(data)
    except (ValueError, struct.error) as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1
    if (RT_VERSION, 1) in found:
        strings = version_strings(found[(RT_VERSION, 1)])
        print("version " + " ".join(f"{k}={v}" for k, v in sorted(strings.items())))
    if (RT_MANIFEST, 1) in found:
        print("manifest " + " ".join(found[(RT_MANIFEST, 1)].decode("utf-8").split()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
