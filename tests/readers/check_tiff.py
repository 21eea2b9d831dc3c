#!/usr/bin/python3
"""quorvel-convert's TIFFs as Python's tifffile and libtiff's tiffinfo read them.

Usage: check_tiff.py [--big] --tiffinfo PATH --tiffcp PATH -- [EMULATOR...] QUORVEL-CONVERT

Writes its own HIS files (numpy frames), converts them with the command after "--" in a scratch
folder, and checks every page pixel for pixel, the predictor (only with --predictor), the ImageJ
hyperstack of --shape, the PageName of each page and the slice labels of ImageJ's metadata, that
tifffile.memmap maps every uncompressed stack, a block of parts and loops and a crop; tiffinfo
must read every output without error. tifffile here cannot decode LZW, so an LZW output is read
after `tiffcp -c none`. --big converts sparse HIS files of more than 4 GiB of pixels instead: a
plain stack must come out as BigTIFF, a --shape stack in ImageJ's layout of one directory (or as
BigTIFF with --bigtiff).
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

import numpy
import tifffile

TYPE_16BIT = 2
TYPE_12BIT = 6
HEADER_BYTES = 64


def header(width, height, bits, comment=b"", x=0, y=0, image_count=0):
    head = bytearray(HEADER_BYTES)
    head[0:2] = b"IM"
    frame_type = TYPE_12BIT if bits == 12 else TYPE_16BIT
    struct.pack_into("<hhhHHhHH", head, 2, len(comment), width, height, x, y, frame_type,
                     image_count & 0xFFFF, image_count >> 16)
    return bytes(head) + comment


def pixel_bytes(values, bits):
    flat = values.astype(numpy.uint16).ravel()
    if bits == 16:
        return flat.astype("<u2").tobytes()
    # Two 12-bit values in three bytes, high bits first; an odd last value keeps its high byte.
    pairs = flat[: flat.size // 2 * 2].reshape(-1, 2).astype(numpy.uint32)
    packed = numpy.empty((pairs.shape[0], 3), numpy.uint8)
    packed[:, 0] = pairs[:, 0] >> 4
    packed[:, 1] = ((pairs[:, 0] & 0xF) << 4) | (pairs[:, 1] >> 8)
    packed[:, 2] = pairs[:, 1] & 0xFF
    tail = bytes([int(flat[-1]) >> 4]) if flat.size % 2 else b""
    return packed.tobytes() + tail


def widened(values, bits):
    """The values quorvel gives a frame: an odd last 12-bit value loses its low four bits."""
    out = values.astype(numpy.uint16).copy()
    if bits == 12 and out.size % 2:
        out.ravel()[-1] &= 0xFF0
    return out


def make_frames(count, width, height, bits, seed):
    rng = numpy.random.default_rng(seed)
    return rng.integers(0, 1 << bits, size=(count, height, width), dtype=numpy.uint32)


def comment_of(k):
    # Frame 1 has a comment that goes on past a zero byte, frame 2 none.
    if k == 1:
        return b"kept\0dropped"
    return b"" if k == 2 else ("frame %d" % (k + 1)).encode()


def page_name_of(k):
    return {1: "kept", 2: None}.get(k, "frame %d" % (k + 1))


def write_his(path, frames, bits, image_count=None):
    with open(path, "wb") as out:
        for k, values in enumerate(frames):
            height, width = values.shape
            count = (len(frames) if image_count is None else image_count) if k == 0 else 0
            out.write(header(width, height, bits, comment_of(k), 3 * k, 65535 - k, count))
            out.write(pixel_bytes(values, bits))


class Checker:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.failures = 0

    def fail(self, what):
        print("FAIL: " + what)
        self.failures += 1

    def convert(self, *args):
        # Names relative to the scratch folder, which any emulator's file system reaches as it is.
        run = subprocess.run(self.args.command + list(args), cwd=self.work, capture_output=True,
                             text=True, check=False)
        if run.returncode != 0:
            self.fail("quorvel-convert %s: status %d: %s" % (" ".join(args), run.returncode,
                                                              run.stderr.strip()))
        return run.returncode == 0

    def tiffinfo(self, name):
        run = subprocess.run([self.args.tiffinfo, name], cwd=self.work, capture_output=True,
                             text=True, check=False)
        if run.returncode != 0 or "Error" in run.stderr:
            self.fail("tiffinfo %s: status %d: %s" % (name, run.returncode, run.stderr.strip()))

    def readable(self, name, compress):
        """The name tifffile can decode: an LZW output decompressed by tiffcp."""
        if compress != "lzw":
            return name
        plain = name + ".none.tif"
        subprocess.run([self.args.tiffcp, "-c", "none", name, plain], cwd=self.work, check=True)
        return plain

    def check_labels(self, what, name, count):
        """ImageJ's slice labels in the first directory: the comments as PageName keeps them."""
        with tifffile.TiffFile(os.path.join(self.work, name)) as tif:
            tag = tif.pages[0].tags.get("IJMetadata")
            labels = tag.value.get("Labels") if tag is not None else None
        # tifffile gives a lone label as itself.
        if isinstance(labels, str):
            labels = [labels]
        wanted = [page_name_of(k) or "" for k in range(count)]
        if labels != wanted:
            self.fail("%s: slice labels %r, not %r" % (what, labels, wanted))

    def check_pages(self, what, name, compress, frames, bits, predictor=False):
        self.tiffinfo(name)
        self.check_labels(what, name, len(frames))
        with tifffile.TiffFile(os.path.join(self.work, name)) as tif:
            wanted = 2 if predictor else 1
            got = [page.predictor for page in tif.pages]
            if got != [wanted] * len(frames):
                self.fail("%s: predictors %r, not %d" % (what, got, wanted))
        with tifffile.TiffFile(os.path.join(self.work, self.readable(name, compress))) as tif:
            if len(tif.pages) != len(frames):
                self.fail("%s: %d pages for %d frames" % (what, len(tif.pages), len(frames)))
                return
            for k, page in enumerate(tif.pages):
                got = page.asarray()
                if got.dtype != numpy.uint16 or not numpy.array_equal(got, widened(frames[k], bits)):
                    self.fail("%s: page %d differs from its frame" % (what, k + 1))
                tag = page.tags.get("PageName")
                name_read = tag.value if tag is not None else None
                if name_read != page_name_of(k):
                    self.fail("%s: page %d PageName %r" % (what, k + 1, name_read))
                x_tag = page.tags.get("XPosition")
                y_tag = page.tags.get("YPosition")
                positions = (x_tag.value if x_tag else None, y_tag.value if y_tag else None)
                if positions != ((3 * k, 1), (65535 - k, 1)):
                    self.fail("%s: page %d positions %r" % (what, k + 1, positions))

    def round_trips(self):
        cases = [
            (12, 33, 17, 5, "none", False),
            (16, 1, 1, 1, "none", False),
            (16, 31, 7, 3, "deflate", False),
            (12, 7, 3, 1, "lzw", False),
            (12, 64, 64, 4, "deflate", True),
            (16, 129, 33, 3, "lzw", True),
            (16, 129, 300, 2, "deflate", False),
        ]
        for seed, (bits, width, height, count, compress, predictor) in enumerate(cases):
            what = "%d-bit %d x %d, %d frames, %s%s" % (bits, width, height, count, compress,
                                                        " --predictor" if predictor else "")
            frames = make_frames(count, width, height, bits, seed)
            his = "in%d.his" % seed
            out = "out%d.tif" % seed
            write_his(os.path.join(self.work, his), frames, bits)
            if self.convert(his, out, "--compress", compress, *(["--predictor"] * predictor)):
                self.check_pages(what, out, compress, frames, bits, predictor)

    def hyperstack(self):
        parts, loops, width, height = 3, 4, 33, 17
        frames = make_frames(parts * loops, width, height, 12, 99)
        write_his(os.path.join(self.work, "shape.his"), frames, 12)
        if not self.convert("shape.his", "shape.tif", "--shape", str(parts), str(loops)):
            return
        self.check_pages("--shape", "shape.tif", "none", frames, 12)
        with tifffile.TiffFile(os.path.join(self.work, "shape.tif")) as tif:
            meta = tif.imagej_metadata or {}
            wanted = {"images": parts * loops, "slices": loops, "frames": parts, "hyperstack": True}
            for key, value in wanted.items():
                if meta.get(key) != value:
                    self.fail("--shape: imagej_metadata[%r] is %r, not %r" % (key, meta.get(key),
                                                                              value))
            series = tif.series[0]
            if series.shape != (parts, loops, height, width) or series.axes != "TZYX":
                self.fail("--shape: series of shape %r, axes %s" % (series.shape, series.axes))
                return
            expected = numpy.stack([widened(f, 12) for f in frames]).reshape(series.shape)
            if not numpy.array_equal(series.asarray(), expected):
                self.fail("--shape: the series differs from the frames in file order")
            if meta.get("Labels") != [page_name_of(k) or "" for k in range(parts * loops)]:
                self.fail("--shape: imagej_metadata['Labels'] is %r" % meta.get("Labels"))
        # The pixels lie in one block, which tifffile maps without reading.
        mapped = tifffile.memmap(os.path.join(self.work, "shape.tif"))
        if not numpy.array_equal(mapped, expected):
            self.fail("--shape: tifffile.memmap differs from the frames")
        del mapped

    def memory_maps(self):
        """tifffile.memmap maps every uncompressed stack, plain and shaped, as the frames."""
        for bits, args, shape in ((16, [], (6, 9, 7)), (12, ["--shape", "2", "3"], (2, 3, 9, 7))):
            frames = make_frames(6, 7, 9, bits, 7 + bits)
            what = "memmap of %d-bit %s" % (bits, " ".join(args) or "plain stack")
            his = "map%d.his" % bits
            out = "map%d.tif" % bits
            write_his(os.path.join(self.work, his), frames, bits)
            if not self.convert(his, out, *args):
                continue
            try:
                mapped = tifffile.memmap(os.path.join(self.work, out), mode="r")
            except ValueError as error:
                self.fail("%s: %s" % (what, error))
                continue
            expected = numpy.stack([widened(f, bits) for f in frames]).reshape(shape)
            if mapped.shape != shape or not numpy.array_equal(mapped, expected):
                self.fail("%s: shape %r, or values that differ from the frames" % (what,
                                                                                   mapped.shape))

    def choices(self):
        """A block of parts and loops keeps both dimensions; a crop cuts every page alike."""
        parts, loops, width, height = 4, 5, 11, 6
        frames = make_frames(parts * loops, width, height, 16, 5)
        write_his(os.path.join(self.work, "choose.his"), frames, 16)
        cube = frames.reshape(parts, loops, height, width)
        if self.convert("choose.his", "block.tif", "--shape", str(parts), str(loops), "--parts",
                        "2-3", "--loops", "2-4"):
            with tifffile.TiffFile(os.path.join(self.work, "block.tif")) as tif:
                series = tif.series[0]
                if series.shape != (2, 3, height, width) or series.axes != "TZYX":
                    self.fail("--parts/--loops: series of shape %r, axes %s" % (series.shape,
                                                                              series.axes))
                elif not numpy.array_equal(series.asarray(), cube[1:3, 1:4]):
                    self.fail("--parts/--loops: the series differs from the block of frames")
        if self.convert("choose.his", "crop.tif", "--crop", "3,1,5,4", "--compress", "deflate"):
            with tifffile.TiffFile(os.path.join(self.work, "crop.tif")) as tif:
                for k, page in enumerate(tif.pages):
                    if not numpy.array_equal(page.asarray(), frames[k][1:5, 3:8]):
                        self.fail("--crop: page %d differs from its frame's region" % (k + 1))
                        break
                    x_tag = page.tags.get("XPosition")
                    if x_tag is None or x_tag.value != (3 * k + 3, 1):
                        self.fail("--crop: page %d XPosition %r" % (k + 1, x_tag))
                        break

    def big_his(self, name, count, side):
        """A sparse HIS file of `count` frames of zeros but for a mark in the last one."""
        frame_bytes = HEADER_BYTES + side * side * 2
        with open(os.path.join(self.work, name), "wb") as out:
            for k in range(count):
                out.seek(k * frame_bytes)
                out.write(header(side, side, 16, image_count=count if k == 0 else 0))
            out.seek((count - 1) * frame_bytes + HEADER_BYTES + 2 * (side * side - 1))
            out.write(struct.pack("<H", 0xBEEF))

    def check_big_pages(self, what, pages, page_of, count, side):
        """A few of the pages of big_his, page_of(k) reading page k."""
        if pages != count:
            self.fail("%s: %d pages" % (what, pages))
            return
        for k in (0, count // 2, count - 1):
            expected = numpy.zeros((side, side), numpy.uint16)
            if k == count - 1:
                expected[-1, -1] = 0xBEEF
            if not numpy.array_equal(page_of(k), expected):
                self.fail("%s: page %d differs" % (what, k + 1))

    def bigtiff(self):
        # Frames of zeros in a sparse file: only the headers and the mark take room.
        count, side, parts = 130, 4096, 10
        self.big_his("big.his", count, side)
        if self.convert("big.his", "big.tif", "--compress", "deflate"):
            self.tiffinfo("big.tif")
            with tifffile.TiffFile(os.path.join(self.work, "big.tif")) as tif:
                if not tif.is_bigtiff:
                    self.fail("4 GiB of pixels: not BigTIFF")
                self.check_big_pages("4 GiB of pixels", len(tif.pages),
                                     lambda k: tif.pages[k].asarray(), count, side)
            os.remove(os.path.join(self.work, "big.tif"))
        # A hyperstack past 4 GiB: one directory, all pixels in one block after it.
        shape = (parts, count // parts, side, side)
        if self.convert("big.his", "shape.tif", "--shape", str(parts), str(count // parts)):
            name = os.path.join(self.work, "shape.tif")
            self.tiffinfo("shape.tif")
            with tifffile.TiffFile(name) as tif:
                if tif.is_bigtiff or len(tif.pages) != 1:
                    self.fail("--shape past 4 GiB: not ImageJ's layout of one directory")
                if tif.series[0].shape != shape:
                    self.fail("--shape past 4 GiB: series of shape %r" % (tif.series[0].shape,))
            mapped = tifffile.memmap(name).reshape(count, side, side)
            self.check_big_pages("--shape past 4 GiB", len(mapped), lambda k: mapped[k], count,
                                 side)
            del mapped
            os.remove(name)
        if self.convert("big.his", "bigtiff.tif", "--shape", str(parts), str(count // parts),
                        "--bigtiff"):
            with tifffile.TiffFile(os.path.join(self.work, "bigtiff.tif")) as tif:
                if not tif.is_bigtiff or tif.series[0].shape != shape:
                    self.fail("--shape --bigtiff: BigTIFF %s of shape %r" % (
                        tif.is_bigtiff, tif.series[0].shape))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--tiffinfo", required=True)
    parser.add_argument("--tiffcp", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorvel-readers-") as work:
        checker = Checker(args, work)
        if args.big:
            checker.bigtiff()
        else:
            checker.round_trips()
            checker.hyperstack()
            checker.memory_maps()
            checker.choices()
    if checker.failures:
        print("%d checks failed" % checker.failures)
        return 1
    print("every output reads back as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
