#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: one small crafted file per class of input.

Run from anywhere; it rewrites fuzz/corpus/. Seeds found by fuzzing are kept beside these, named
regression-*, and are not touched here.
"""
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def header(width, height, type_, image_count=0, comment_length=0, magic=b"IM", x=0, y=0):
    fields = struct.pack("<hhhHHhI", comment_length, width, height, x, y, type_, image_count)
    return (magic + fields).ljust(64, b"\0")


def pixels(count, limit, seed):
    state = seed
    out = []
    for _ in range(count):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append((state >> 8) % limit)
    return out


def pack12(values):
    out = bytearray()
    for i in range(0, len(values) - 1, 2):
        p, q = values[i], values[i + 1]
        out += bytes([p >> 4, (p & 0xF) << 4 | q >> 8, q & 0xFF])
    if len(values) % 2:
        out.append(values[-1] >> 4)
    return bytes(out)


def frame(width, height, type_, image_count=0, comment=b"", seed=1, **fields):
    count = max(width, 0) * max(height, 0)
    if type_ == 6:
        data = pack12(pixels(count, 4096, seed))
    elif type_ == 2:
        data = b"".join(struct.pack("<H", v) for v in pixels(count, 65536, seed))
    else:
        data = b""
    fields.setdefault("comment_length", len(comment))
    return header(width, height, type_, image_count, **fields) + comment + data


def sequence(frames, width, height, type_, comments=(b"",)):
    return b"".join(
        frame(width, height, type_, frames if k == 0 else 0, comments[k % len(comments)], k + 1)
        for k in range(frames))


def his_files():
    """(name, file bytes, partnum, loopnum)"""
    twelve = sequence(3, 4, 2, 6, (b"", b"abc", b"a longer comment"))
    sixteen = sequence(4, 3, 5, 2, (b"first", b""))
    changed = sequence(2, 4, 2, 6)
    third_comment = 76 + 79 + 64  # frames of 76 and 79 bytes, then the third header
    return [
        ("valid-12bit", twelve, 3, 1),
        ("valid-16bit", sixteen, 2, 2),
        ("valid-12bit-odd-pixels", sequence(3, 3, 3, 6), 1, 3),
        ("valid-zero-size-frames", sequence(3, 0, 5, 2), 3, 1),
        ("count-mismatch", twelve, 2, 2),
        ("wrapped-count", sequence(2, 2, 2, 6), -1, -2),
        ("no-frames", header(4, 2, 6), 0, 0),
        ("truncated-header", twelve[:40], 3, 1),
        ("truncated-comment", twelve[:third_comment + 5], 3, 1),
        ("truncated-pixels", twelve[:-5], 3, 1),
        ("trailing-bytes", twelve + b"xyz", 3, 1),
        ("bad-magic-first", b"MI" + twelve[2:], 3, 1),
        ("bad-magic-later", twelve[:76] + b"im" + twelve[78:], 3, 1),
        ("negative-comment-length", header(4, 2, 6, 1, comment_length=-1), 1, 1),
        ("negative-width", header(-4, 2, 2, 1), 1, 1),
        ("negative-height-later", changed[:76] + frame(4, -2, 6), 2, 1),
        ("unknown-type", frame(4, 2, 3, 2) + frame(4, 2, 3), 2, 1),
        ("type-change", changed[:76] + frame(4, 2, 2), 2, 1),
        ("width-change", changed[:76] + frame(2, 2, 6), 2, 1),
        ("huge-dims-12bit", header(32767, 32767, 6, 1) + bytes(100), 1, 1),
        ("huge-dims-16bit", header(32767, 32767, 2, 1) + bytes(100), 1, 1),
        ("huge-comment", header(4, 2, 6, 1, comment_length=32767) + b"x" * 100, 1, 1),
    ]


def unpack_inputs():
    # The first byte shifts the packed bytes (low nibble) and the values (high nibble).
    return [
        ("empty", b"\0"),
        ("one-byte", b"\0\xab"),
        ("two-bytes", b"\0\xcd\xe7"),
        ("triplet", b"\0\x12\x34\x56"),
        ("shifted", b"\x35" + bytes(range(200))),
        ("all-ones-long", b"\xf0" + b"\xff" * 1000),
        ("odd-tail", b"\x00" + bytes(range(97))),
    ]


def write(target, name, data):
    path = CORPUS / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main():
    for target in ("fuzz_frame", "fuzz_unpack", "fuzz_run"):
        for old in (CORPUS / target).glob("*"):
            if not old.name.startswith("regression-"):
                old.unlink()
    for name, data, partnum, loopnum in his_files():
        write("fuzz_frame", name, data)
        write("fuzz_run", name, data + struct.pack("<ii", partnum, loopnum))
    for name, data in unpack_inputs():
        write("fuzz_unpack", name, data)


if __name__ == "__main__":
    main()
