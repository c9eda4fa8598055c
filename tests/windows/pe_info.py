#!/usr/bin/env python3
"""What a Windows program says about itself, for the installer test:
    pe_info.py FILE
prints "timestamp=0x..." (the PE header's time stamp), the version block as
"fixed.FileVersion=a.b.c.d", "fixed.ProductVersion=a.b.c.d" and one
"string.KEY=VALUE" line per string, and the manifest's execution level as
"manifest.level=LEVEL"."""
import re
import struct
import sys

RT_VERSION, RT_MANIFEST = 16, 24


def resources(data):
    """Yields (type id, bytes) of every resource in the .rsrc section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    for i in range(sections):
        name, _, virtual, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        return

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, raw + offset)
        for j in range(named + ids):
            ident, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * j)
            yield ident, target

    def leaves(offset):
        for _, target in entries(offset):
            if target & 0x80000000:
                yield from leaves(target & 0x7FFFFFFF)
            else:
                rva, size = struct.unpack_from("<II", data, raw + target)
                start = raw + rva - virtual
                yield data[start:start + size]

    for type_id, target in entries(0):
        if target & 0x80000000:
            for blob in leaves(target & 0x7FFFFFFF):
                yield type_id, blob


def version_strings(block):
    """The fixed part and the strings of a VS_VERSIONINFO block."""
    out = []
    signature = block.find(struct.pack("<I", 0xFEEF04BD))
    if signature >= 0:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", block, signature + 8)
        for name, ms, ls in (("FileVersion", file_ms, file_ls), ("ProductVersion", product_ms, product_ls)):
            out.append(f"fixed.{name}={ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")

    def walk(offset, end):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, offset)
            if length == 0:
                break
            key_end = offset + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[offset + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if key in ("StringFileInfo", "VS_VERSION_INFO") or re.fullmatch(r"[0-9A-Fa-f]{8}", key):
                if key == "VS_VERSION_INFO":
                    value_at = (value_at + value_length + 3) & ~3
                walk(value_at, offset + length)
            elif kind == 1 and key != "VarFileInfo":
                value = block[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
                out.append(f"string.{key}={value}")
            offset = (offset + length + 3) & ~3

    walk(0, len(block))
    return out


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    print(f"timestamp={struct.unpack_from('<I', data, pe + 8)[0]:#x}")
    for type_id, blob in resources(data):
        if type_id == RT_VERSION:
            print("\n".join(version_strings(blob)))
        elif type_id == RT_MANIFEST:
            level = re.search(rb'requestedExecutionLevel[^>]*level="([^"]+)"', blob)
            print(f"manifest.level={level.group(1).decode() if level else ''}")


if __name__ == "__main__":
    main(sys.argv[1])
