#!/usr/bin/python3
"""Times the dask view (quorvel.to_dask) against one process that reads every frame and takes
numpy's mean, in tmpfs, in interleaved rounds after one untimed round, and prints each median and
the ratios of one run.

  speed (the default): the mean frame of A (12-bit 2048 x 2048 x 100) and B (16-bit 1024 x 1024 x
  200), the files of bench/python.py, on a dask.distributed LocalCluster of 2 worker processes of
  1 thread each (started before the timing; target 0.8 x the one process) and on dask's threaded
  scheduler (target 0.9 x);

  memory: the mean frame of an 8 GiB file of 16-bit frames of 8192 x 20480 (320 MiB each) on 2
  worker processes with memory_limit="1GiB" each, cut into bands of 128 rows of every frame
  (rows_per_chunk=128: chunks of 52 MiB), by dask's mean, its result gathered by compute() and by
  quorvel.compute_by_blocks: the time, each worker's peak resident memory (VmHWM) in chunks (in
  all and above the idle worker's), whether a worker was restarted or spilled to disk. The file
  is removed afterwards.

Usage: bench/dask.py [speed|memory] [BUILD]   (default build/release, with the module and
make_sample)
Environment: BENCH_DIR (default /dev/shm/quorvel-bench, shared with bench/python.py's files),
ROUNDS (default 7).
"""

import importlib.util
import os
import subprocess
import sys
import time
from pathlib import Path

import numpy

# This script's own folder first on the path would make it the package dask.
if sys.path and Path(sys.path[0] or ".").resolve() == Path(__file__).resolve().parent:
    del sys.path[0]

MODE = sys.argv[1] if len(sys.argv) > 1 else "speed"
# bench/python.py's samples, rounds and build, which read the build from argv[1].
sys.argv[1:] = sys.argv[2:]
_spec = importlib.util.spec_from_file_location("bench_python", Path(__file__).with_name("python.py"))
bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench)
quorvel = bench.quorvel

import dask  # noqa: E402
import distributed  # noqa: E402

BIG = (16, 1, 26, 8192, 20480)  # bits partnum loopnum width height: 26 frames of 320 MiB


def one_process(path):
    """What a user writes for a file that fits in memory."""
    with quorvel.open(path) as f:
        return f[...].mean(axis=0)


def lazy_mean(path, scheduler):
    return quorvel.to_dask(path).mean(axis=0).compute(scheduler=scheduler)


def cluster(**options):
    return distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address=None, silence_logs=50,
                                    **options)


def speed():
    with cluster() as local, distributed.Client(local, set_as_default=False) as client:
        for name in ("A", "B"):
            path = bench.sample(name)
            expected = one_process(path)
            numpy.testing.assert_array_equal(lazy_mean(path, client), expected)
            numpy.testing.assert_array_equal(lazy_mean(path, "threads"), expected)
            medians = bench.interleaved({
                "one process": lambda p=path: one_process(p),
                "cluster": lambda p=path: lazy_mean(p, client),
                "threads": lambda p=path: lazy_mean(p, "threads")})
            base = medians["one process"]
            chunks = quorvel.to_dask(path).numblocks[0]
            print(f"{name} mean frame ({chunks} chunks): f[...].mean(axis=0) {base:.3f} s; "
                  f"2 worker processes {medians['cluster']:.3f} s, ratio "
                  f"{medians['cluster'] / base:.2f} (target 0.8); threads "
                  f"{medians['threads']:.3f} s, ratio {medians['threads'] / base:.2f} (target 0.9)")


def worker_state(dask_worker):
    with open("/proc/self/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    return os.getpid(), peak * 1024, dask_worker.data.get_metrics()["disk_write_bytes_total"]


# The mean frame (float64, 1.25 GiB) is larger than both workers together: compute() leaves every
# block on its worker until the last is done, compute_by_blocks fetches each as it is done.
ROWS = 128
GATHERS = {
    "frames.mean(axis=0).compute()": lambda mean, client: mean.compute(scheduler=client),
    "quorvel.compute_by_blocks(frames.mean(axis=0), client)": quorvel.compute_by_blocks,
}


def reduce_on_small_workers(path, name):
    """The mean frame on 2 fresh workers of 1 GiB each: its result (or the error that ended it)
    and what the workers went through."""
    frames = quorvel.to_dask(path, rows_per_chunk=ROWS)
    chunk_bytes = frames.nbytes / frames.npartitions
    label = f"{name}, {frames.npartitions} chunks of {chunk_bytes / 2**20:.0f} MiB"
    with cluster(memory_limit="1GiB") as local, \
            distributed.Client(local, set_as_default=False) as client:
        before = client.run(worker_state)
        start = time.perf_counter()
        try:
            mean = GATHERS[name](frames.mean(axis=0), client)
        except distributed.scheduler.KilledWorker as error:
            print(f"{label}: failed after {time.perf_counter() - start:.1f} s: the workers were "
                  f"killed and restarted ({str(error)[:100]})")
            return error
        seconds = time.perf_counter() - start
        after = client.run(worker_state)
    print(f"{label}: done in {seconds:.1f} s")
    restarted = {pid for pid, _, _ in before.values()} != {pid for pid, _, _ in after.values()}
    for address, (pid, peak, spilled) in sorted(after.items()):
        idle = before[address][1]
        print(f"  worker {address}: peak RSS {peak / 2**20:.0f} MiB = {peak / chunk_bytes:.1f} "
              f"chunks (target 4), {(peak - idle) / chunk_bytes:.1f} above the idle worker's "
              f"{idle / 2**20:.0f} MiB; spilled {spilled} bytes")
    print(f"  workers restarted: {'yes' if restarted else 'no'}")
    return mean


def memory():
    path = bench.BENCH_DIR / "big.his"
    part = path.with_suffix(".his.part")
    bench.BENCH_DIR.mkdir(parents=True, exist_ok=True)
    print(f"generating {path}", file=sys.stderr)
    subprocess.run([str(bench.BUILD / "tools/make_sample"), str(part), *map(str, BIG)],
                   check=True)
    part.rename(path)
    try:
        print(f"{os.path.getsize(path) / 2**30:.1f} GiB file, {quorvel.to_dask(path).shape}")
        for name in GATHERS:
            mean = reduce_on_small_workers(path, name)
            if not isinstance(mean, Exception):
                with quorvel.open(path) as f:
                    for row in (0, BIG[4] // 3, BIG[4] - 1):
                        numpy.testing.assert_array_equal(mean[row], f[:, row].mean(axis=0))
    finally:
        path.unlink()


if __name__ == "__main__":
    {"speed": speed, "memory": memory}[MODE]()
