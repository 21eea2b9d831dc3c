"""The HIS layout written out from the format itself, independently of quorvel's code: a writer
for test files and a numpy decoder to hold the module's values against.

A frame is a 64-byte header ("IM", comment_length at 2, width at 4, height at 6, x offset at 8,
y offset at 10, type at 12: 2 for 16-bit little-endian pixels, 6 for 12-bit pixels packed two in
three bytes; image_count at 14 (low half) and 16 (high half)), then the comment, then the pixels.
"""

import struct
from dataclasses import dataclass

import numpy

TYPE_16BIT = 2
TYPE_12BIT = 6


@dataclass
class Frame:
    values: numpy.ndarray  # (height, width), what the frame's pixels are to hold
    comment: bytes = b""
    x_offset: int = 0
    y_offset: int = 0


def header(width, height, type_, comment_length, image_count, x_offset=0, y_offset=0):
    raw = bytearray(64)
    raw[0:2] = b"IM"
    struct.pack_into("<hhhHHh", raw, 2, comment_length, width, height, x_offset, y_offset, type_)
    struct.pack_into("<HH", raw, 14, image_count & 0xFFFF, image_count >> 16)
    return bytes(raw)


def pack_12bit(values):
    """Two pixels p, q in three bytes: p >> 4, (p & 15) << 4 | q >> 8, q & 255; an odd count's
    last pixel keeps only its first byte."""
    flat = numpy.asarray(values, dtype=numpy.uint16).ravel().astype(numpy.uint32)
    pairs = flat[: flat.size // 2 * 2].reshape(-1, 2)
    p, q = pairs[:, 0], pairs[:, 1]
    packed = numpy.stack([p >> 4, (p & 0xF) << 4 | q >> 8, q & 0xFF], axis=1).astype(numpy.uint8)
    data = packed.tobytes()
    if flat.size % 2:
        data += bytes([int(flat[-1]) >> 4])
    return data


def pixel_bytes(values, type_):
    if type_ == TYPE_16BIT:
        return numpy.asarray(values, dtype="<u2").tobytes()
    return pack_12bit(values)


def frame_bytes(frame, type_, image_count):
    height, width = frame.values.shape
    return (header(width, height, type_, len(frame.comment), image_count, frame.x_offset,
                   frame.y_offset) + frame.comment + pixel_bytes(frame.values, type_))


def his_bytes(frames, type_, image_count=None):
    count = len(frames) if image_count is None else image_count
    return b"".join(frame_bytes(frame, type_, count) for frame in frames)


def write_his(path, frames, type_, image_count=None):
    data = his_bytes(frames, type_, image_count)
    with open(path, "wb") as out:
        out.write(data)
    return data


def random_frames(rng, count, height, width, type_, comments=None):
    top = 4096 if type_ == TYPE_12BIT else 65536
    comments = comments or [b""] * count
    return [Frame(rng.integers(0, top, size=(height, width), dtype=numpy.uint16), comments[k],
                  int(rng.integers(0, 65536)), int(rng.integers(0, 65536)))
            for k in range(count)]


def decode_12bit(data, count):
    """count pixels from packed bytes; a last odd pixel has one byte and its low 4 bits 0."""
    raw = numpy.frombuffer(data, dtype=numpy.uint8).astype(numpy.uint16)
    triplets = raw[: raw.size // 3 * 3].reshape(-1, 3)
    out = numpy.empty(count, dtype=numpy.uint16)
    pairs = count // 2
    out[0 : 2 * pairs : 2] = triplets[:pairs, 0] << 4 | triplets[:pairs, 1] >> 4
    out[1 : 2 * pairs : 2] = (triplets[:pairs, 1] & 0xF) << 8 | triplets[:pairs, 2]
    if count % 2:
        out[-1] = raw[3 * pairs] << 4
    return out


def decode(data):
    """Every whole frame of the bytes as one (frames, height, width) uint16 array, with each
    frame's (header offset, pixel offset, comment, x offset, y offset)."""
    frames, places = [], []
    at = 0
    shape = None
    while at + 64 <= len(data) and data[at : at + 2] == b"IM":
        comment_length, width, height, x_offset, y_offset, type_ = struct.unpack_from(
            "<hhhHHh", data, at + 2)
        if shape is not None and shape != (width, height, type_):
            break
        shape = (width, height, type_)
        pixels_at = at + 64 + comment_length
        count = width * height
        size = 2 * count if type_ == TYPE_16BIT else 3 * count // 2
        if pixels_at + size > len(data):
            break
        raw = data[pixels_at : pixels_at + size]
        if type_ == TYPE_16BIT:
            values = numpy.frombuffer(raw, dtype="<u2").astype(numpy.uint16)
        else:
            values = decode_12bit(raw, count)
        frames.append(values.reshape(height, width))
        places.append((at, pixels_at, bytes(data[at + 64 : pixels_at]), x_offset, y_offset))
        at = pixels_at + size
    if not frames:
        return numpy.zeros((0, 0, 0), dtype=numpy.uint16), places
    return numpy.stack(frames), places
