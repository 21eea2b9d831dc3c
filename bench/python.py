#!/usr/bin/python3
"""Times the Python module against its floors and targets, in tmpfs, in interleaved rounds after
one untimed round, and prints each median and the ratios of one run:

  all frames into one array (f[...]) for A (12-bit 2048 x 2048 x 100), B (16-bit 1024 x 1024 x
  200) and C (12-bit 64 x 64 x 20 000) against `cat FILE > /dev/null` (targets 1.2, 1.1, 1.5) and,
  for A and C, against the numpy script a user would write (target: 4 x faster);
  opening a file of 100 000 small frames (target 0.3 s) and its index in bytes a frame (target 32);
  f[k] of one 2048 x 2048 12-bit frame against os.pread of its bytes (target 2);
  the peak memory of reading one frame of A and of a file of one such frame (one frame + constant).

Usage: bench/python.py [BUILD]   (default build/release, which has the module and make_sample)
Environment: BENCH_DIR (default /dev/shm/quorvel-bench, shared with bench/run.sh's files),
ROUNDS (default 7).
"""

import os
import resource
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

import numpy

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/release").resolve()
BENCH_DIR = Path(os.environ.get("BENCH_DIR", "/dev/shm/quorvel-bench"))
ROUNDS = int(os.environ.get("ROUNDS", "7"))
sys.path.insert(0, str(BUILD / "python"))
import quorvel  # noqa: E402

# As bench/sample_file.sh: name -> bits partnum loopnum width height.
CASES = {"A": (12, 10, 10, 2048, 2048), "B": (16, 20, 10, 1024, 1024), "C": (12, 200, 100, 64, 64),
         "A1": (12, 1, 1, 2048, 2048), "many": (16, 1000, 100, 8, 8)}


def sample(name):
    path = BENCH_DIR / f"{name}.his"
    if not path.exists() or path.stat().st_size == 0:
        BENCH_DIR.mkdir(parents=True, exist_ok=True)
        print(f"generating {path}", file=sys.stderr)
        part = path.with_suffix(".his.part")
        subprocess.run([str(BUILD / "tools/make_sample"), str(part),
                        *map(str, CASES[name])], check=True)
        part.rename(path)
    return str(path)


def user_script(path):
    """What a user writes without the module: numpy.fromfile, the headers walked in Python, one
    vectorised 12-bit unpack of all frames."""
    data = numpy.fromfile(path, dtype=numpy.uint8)
    at, pieces = 0, []
    while at + 64 <= data.size:
        comment, width, height, _, _, kind = struct.unpack_from("<hhhHHh", data, at + 2)
        start = at + 64 + comment
        size = width * height * 3 // 2 if kind == 6 else width * height * 2
        pieces.append(data[start:start + size])
        at = start + size
    packed = numpy.concatenate(pieces).reshape(-1, 3).astype(numpy.uint16)
    values = numpy.empty((packed.shape[0], 2), dtype=numpy.uint16)
    values[:, 0] = packed[:, 0] << 4 | packed[:, 1] >> 4
    values[:, 1] = (packed[:, 1] & 0xF) << 8 | packed[:, 2]
    return values.reshape(len(pieces), height, width)


def read_all(path):
    with quorvel.open(path) as f:
        return f[...]


def cat(path):
    with open(os.devnull, "wb") as null:
        subprocess.run(["cat", path], stdout=null, check=True)


def open_many(path):
    quorvel.open(path).close()


def interleaved(jobs):
    """Median seconds of each job, the jobs taking turns in every round."""
    times = {name: [] for name in jobs}
    for round_ in range(ROUNDS + 1):
        for name, job in jobs.items():
            start = time.perf_counter()
            job()
            if round_:
                times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def rss_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def index_bytes_a_frame(path):
    """The growth of the resident memory over 50 open files of the same frames, a frame."""
    files = [quorvel.open(path)]
    before = rss_bytes()
    files += [quorvel.open(path) for _ in range(50)]
    return (rss_bytes() - before) / 50 / len(files[0])


def peak_of_one_frame(path):
    """The peak resident memory of f[0] above what the open file held (Linux: clear_refs 5
    resets the peak)."""
    code = ("import sys; sys.path.insert(0, %r); import numpy, quorvel\n"
            "def kib(key):\n"
            "    return int(next(l for l in open('/proc/self/status') if l.startswith(key))"
            ".split()[1])\n"
            "f = quorvel.open(%r)\n"
            "open('/proc/self/clear_refs', 'w').write('5')\n"
            "base = kib('VmRSS:')\n"
            "v = f[0]\n"
            "print(kib('VmHWM:') - base)")
    out = subprocess.run([sys.executable, "-c", code % (str(BUILD / "python"), path)],
                         capture_output=True, text=True, check=True).stdout
    return int(out) * 1024


def main():
    files = {name: sample(name) for name in CASES}
    print(f"quorvel module of {BUILD}, {ROUNDS} rounds, files in {BENCH_DIR}, "
          f"{os.cpu_count()} cores")
    for name, target in (("A", 1.2), ("B", 1.1), ("C", 1.5)):
        path = files[name]
        with quorvel.open(path) as f:
            out = numpy.ones(f.shape, dtype=numpy.uint16)
        jobs = {"module": lambda p=path: read_all(p), "cat": lambda p=path: cat(p),
                "into out": lambda p=path, o=out: quorvel.open(p).asarray(out=o)}
        if name != "B":
            jobs["numpy script"] = lambda p=path: user_script(p)
        medians = interleaved(jobs)
        line = (f"{name}: f[...] {medians['module']:.3f} s, cat {medians['cat']:.3f} s, ratio "
                f"{medians['module'] / medians['cat']:.2f} (target {target}); asarray(out=) "
                f"{medians['into out']:.3f} s, ratio {medians['into out'] / medians['cat']:.2f}")
        if "numpy script" in medians:
            line += (f"; numpy script {medians['numpy script']:.3f} s, "
                     f"{medians['numpy script'] / medians['module']:.1f} x slower (target 4)")
        print(line)
    numpy.testing.assert_array_equal(read_all(files["C"])[::997], user_script(files["C"])[::997])
    medians = interleaved({"open": lambda: open_many(files["many"])})
    print(f"open 100 000 frames of 8 x 8: {medians['open']:.3f} s (target 0.3); index "
          f"{index_bytes_a_frame(files['many']):.1f} bytes a frame (target 32)")
    f = quorvel.open(files["A"])
    place = f.header(50).pixel_offset
    fd = os.open(files["A"], os.O_RDONLY)
    medians = interleaved({"f[k]": lambda: f[50],
                           "pread": lambda: os.pread(fd, 2048 * 2048 * 3 // 2, place)})
    os.close(fd)
    f.close()
    print(f"f[k] of a 2048 x 2048 12-bit frame {medians['f[k]'] * 1e3:.2f} ms, os.pread of its "
          f"bytes {medians['pread'] * 1e3:.2f} ms, ratio {medians['f[k]'] / medians['pread']:.2f}"
          " (target 2)")
    frame = 2048 * 2048 * 2
    for name in ("A1", "A"):
        size = os.path.getsize(files[name])
        peak = peak_of_one_frame(files[name])
        print(f"peak memory of f[0] in a file of {size / 2**20:.0f} MiB: {peak / 2**20:.1f} MiB "
              f"(one frame is {frame / 2**20:.0f} MiB)")


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()
