"""HIS files as dask arrays and xarray DataArrays, for files bigger than memory and for clusters.

The graph holds no open file and no pixels: each task holds the file's path, its identity when the
array was made (size, st_mtime_ns, st_dev, st_ino) and the frames (and rows) it reads. The process
that runs a task opens the file itself, through a small cache of open files keyed by path and
identity, and refuses a file that is no longer the one the array was made from. dask and xarray
are imported when first needed, so that `import quorvel` stays fast and works without them.
"""

import collections
import itertools
import os
import threading
from typing import NamedTuple

import numpy

from . import _quorvel

# About 64 MiB of values a chunk; a frame larger than 256 MiB is split by rows into chunks of about
# 64 MiB, so that no worker holds more than a few of them.
CHUNK_BYTES = 64 << 20
SPLIT_BYTES = 256 << 20
# Open files a process keeps for its tasks: each holds a file descriptor and the frame index.
CACHE_SIZE = 16


class FileChangedError(ValueError):
    """The file changed since the dask array was made from it. Attributes: path, and changed, the
    tuple of what differs: "size", "mtime" (st_mtime_ns), "identity" (st_dev and st_ino: another
    file now has the name)."""


FileChangedError.__module__ = "quorvel"


def _file_changed(path, changed, words):
    """The FileChangedError of path, with what changed and why in words."""
    error = FileChangedError(f"{path}: {words}")
    error.path = path
    error.changed = changed
    return error


def _need(name, package):
    try:
        return __import__(name)
    except ImportError as error:
        raise ImportError(f"quorvel's dask and xarray views need {name}: install Debian's "
                          f"{package} (apt-get install {package})") from error


class _Source(NamedTuple):
    """A file as a task names it: the path and the file's identity when the array was made."""
    path: str
    size: int
    mtime_ns: int
    device: int
    inode: int


def _source_of(path):
    path = os.path.abspath(os.fsdecode(os.fspath(path)))
    status = os.stat(path)
    return _Source(path, status.st_size, status.st_mtime_ns, status.st_dev, status.st_ino)


def _check_unchanged(source):
    now = _source_of(source.path)
    changed = tuple(what for what, differs in (
        ("size", now.size != source.size),
        ("mtime", now.mtime_ns != source.mtime_ns),
        ("identity", (now.device, now.inode) != (source.device, source.inode))) if differs)
    if changed:
        raise _file_changed(
            source.path, changed,
            f"changed since the dask array was made from it ({', '.join(changed)} differ: size "
            f"{source.size} -> {now.size}, st_mtime_ns {source.mtime_ns} -> {now.mtime_ns}, "
            f"st_dev/st_ino {source.device}/{source.inode} -> {now.device}/{now.inode}); make the "
            "array again")


_opened_files = collections.OrderedDict()
_opened_lock = threading.Lock()


def _opened(source):
    """The file of source, open, once checked to be the file that source saw."""
    _check_unchanged(source)
    with _opened_lock:
        his = _opened_files.get(source)
        if his is not None:
            _opened_files.move_to_end(source)
            return his
    his = _quorvel.open(source.path)
    # The file that was opened is the one that was checked, not one renamed over it meanwhile.
    _check_unchanged(source)
    with _opened_lock:
        _opened_files[source] = his
        # Dropped, not closed: a task of another thread may be about to read the file it was given.
        while len(_opened_files) > CACHE_SIZE:
            _opened_files.popitem(last=False)
    return his


def _raise_missing_frame(his, source, image_count):
    """Reading past the whole frames: the damage that ended them, or the end of the file."""
    whole = len(his)
    if his.damage is not None:
        his[whole]  # raises the module's DamagedFileError
    reason = f"the file ends before it: image_count says {image_count} frames, it holds {whole}"
    error = _quorvel.DamagedFileError(
        f"{source.path}: frame {whole} (frame {whole + 1} at offset {source.size}): {reason}")
    error.index = whole
    error.offset = source.size
    error.reason = reason
    error.kind = "missing_frames"
    raise error


def _read_block(source, start, stop, rows, shape, image_count):
    """Frames start to stop (only rows, a (first, end) pair, of each when given), as an array of
    shape."""
    his = _opened(source)
    if stop > len(his):
        _raise_missing_frame(his, source, image_count)
    if rows is None:
        return his[start:stop].reshape(shape)
    return his[start:stop, rows[0]:rows[1]].reshape(shape)


def _split(length, step):
    """length in pieces of step, the last one shorter; (0,) for nothing."""
    if length == 0:
        return (0,)
    return (step,) * (length // step) + ((length % step,) if length % step else ())


def _offsets(sizes):
    return list(zip(itertools.accumulate((0,) + sizes[:-1]), sizes))


class _Plan(NamedTuple):
    """How an array of frames is cut: chunk sizes along parts, loops (absent for a plain stack of
    frames) and rows."""
    parts: tuple
    loops: tuple
    rows: tuple


class _Chunking(NamedTuple):
    """What the caller asked of the chunks (None: the default) and the sizes the defaults aim at."""
    frames: object
    rows: object
    chunk_bytes: int
    split_bytes: int


def _count_of(name, value):
    if value is not None and int(value) < 1:
        raise ValueError(f"{name} must be 1 or more, not {value}")
    return None if value is None else int(value)


def _plan(parts, loops, height, width, chunking):
    frames_per_chunk = _count_of("frames_per_chunk", chunking.frames)
    rows_per_chunk = _count_of("rows_per_chunk", chunking.rows)
    band_bytes = max(1, 2 * width * (height if rows_per_chunk is None else rows_per_chunk))
    if frames_per_chunk is None and rows_per_chunk is None and band_bytes > chunking.split_bytes:
        frames_per_chunk = 1
        rows_per_chunk = max(1, chunking.chunk_bytes // max(1, 2 * width))
    elif frames_per_chunk is None:
        frames_per_chunk = max(1, chunking.chunk_bytes // band_bytes)
    rows_per_chunk = height if rows_per_chunk is None else rows_per_chunk
    loops_per_chunk = min(max(loops, 1), frames_per_chunk)
    parts_per_chunk = max(1, frames_per_chunk // max(loops, 1)) if loops_per_chunk == loops else 1
    return _Plan(_split(parts, parts_per_chunk), _split(loops, loops_per_chunk),
                 _split(height, max(1, min(height, rows_per_chunk))))


def _array(source, parts, loops, frame_shape, plan, image_count, hyper):
    """The dask array of parts x loops frames (loops == 1 and no loop axis unless hyper)."""
    dask_array = _need("dask.array", "python3-dask").array
    tokenize = _need("dask.base", "python3-dask").base.tokenize
    height, width = frame_shape
    chunks = (plan.parts, plan.loops) if hyper else (plan.parts,)
    chunks += (plan.rows, (width,))
    name = "quorvel-" + tokenize(source, chunks, image_count, hyper)
    graph = {}
    for p, l, r in itertools.product(enumerate(_offsets(plan.parts)),
                                     enumerate(_offsets(plan.loops)),
                                     enumerate(_offsets(plan.rows))):
        (pi, (p0, pn)), (li, (l0, ln)), (ri, (r0, rn)) = p, l, r
        start = p0 * loops + l0
        stop = (p0 + pn - 1) * loops + l0 + ln if pn else start
        rows = None if rn == height else (r0, r0 + rn)
        shape = (pn, ln, rn, width) if hyper else (pn, rn, width)
        key = (name, pi, li, ri, 0) if hyper else (name, pi, ri, 0)
        graph[key] = (_read_block, source, start, stop, rows, shape, image_count)
    return dask_array.Array(graph, name, chunks, dtype=numpy.uint16,
                            meta=numpy.empty((0,) * len(chunks), numpy.uint16))


def _frames(his, count):
    """The frames the array holds: the whole ones, or as many as the file's image_count says."""
    if count == "whole":
        return len(his)
    if count == "image_count":
        return his.header(0).image_count
    raise ValueError(f'count must be "whole" or "image_count", not {count!r}')


def _one_file(path, chunking, count):
    source = _source_of(path)
    his = _opened(source)
    frames = _frames(his, count)
    plan = _plan(frames, 1, *his.shape[1:], chunking)
    return _array(source, frames, 1, his.shape[1:], plan, frames, False), his


def _hyperstack(path, partnum, loopnum, chunking, count):
    source = _source_of(path)
    his = _opened(source)
    shots = his._hyperstack_frames(partnum, loopnum)
    if count == "whole" and shots > len(his):
        his[len(his)]  # the damage the frames reach, as f.hyperstack raises it
    image_count = _frames(his, count)
    plan = _plan(partnum, loopnum, *his.shape[1:], chunking)
    return _array(source, partnum, loopnum, his.shape[1:], plan, image_count, True), his, shots


def _path_of(source):
    """The path the tasks open: an open HisFile's own, while it still leads to the file it has
    open, so that its array is of its frames and not of a file put under its name since."""
    if not isinstance(source, _quorvel.HisFile):
        return source
    if not source._names_its_file():
        raise _file_changed(os.path.abspath(source.path), ("identity",),
                            f"leads to another file than the one open as {source!r} (replaced or "
                            "removed since it was opened); open it again")
    return source.path


def _stack(paths, chunking, count):
    dask_array = _need("dask.array", "python3-dask").array
    if not paths:
        raise ValueError("to_dask needs at least one file")
    arrays = []
    first = None
    for path in paths:
        array, his = _one_file(_path_of(path), chunking, count)
        if first is None:
            first = (his.path, his.shape[1:])
        elif his.shape[1:] != first[1]:
            raise ValueError(f"{his.path}: frames of {his.shape[1]} x {his.shape[2]} (height x "
                             f"width), not {first[1][0]} x {first[1][1]} as in {first[0]}: the "
                             "files cannot be stacked")
        arrays.append(array)
    return arrays[0] if len(arrays) == 1 else dask_array.concatenate(arrays, axis=0)


def to_dask(source, partnum=None, loopnum=None, *, frames_per_chunk=None, rows_per_chunk=None,
            count="whole", _chunk_bytes=CHUNK_BYTES, _split_bytes=SPLIT_BYTES):
    """The frames as a lazy dask array of uint16: (frames, height, width), or the hyperstack
    (partnum, loopnum, height, width) when partnum and loopnum are given.

    quorvel.to_dask(path), quorvel.to_dask([path, ...]) (the files' frames one after another along
    axis 0; every file's frames of one height and width, or ValueError naming the file that
    differs), f.to_dask() and f.to_dask(partnum, loopnum) on an open HisFile.

    The hyperstack is f.hyperstack's, [part - 1, loop - 1], after the same count check (ValueError
    "120 and 119 are not same: ...").

    frames_per_chunk: frames a chunk holds; by default about 64 MiB of values, at least a frame,
    and a frame larger than 256 MiB is cut by rows into chunks of about 64 MiB.

    rows_per_chunk: rows of each frame a chunk holds, of as many frames as make about 64 MiB of
    values unless frames_per_chunk says. Thin bands of many frames suit a reduction over the
    frames (the mean frame, a per-pixel deviation): each chunk is reduced on its own, and no
    partial result of a frame's size is kept or moved between workers.

    count: "whole" (the default) ends the array at the last whole frame, len(f); "image_count"
    makes it as long as the first frame's image_count says, and computing a chunk that reaches the
    damaged frame, or frames the file does not hold, raises DamagedFileError (kind
    "missing_frames" when the file ends cleanly before them).

    Nothing is read until the array is computed, on whatever scheduler: each task opens the file
    by its path in the process that runs it, so the workers of a cluster must see the file under
    the same absolute path. A task raises FileChangedError when the file's size, modification time
    or identity (device and inode) differ from when the array was made. Needs python3-dask.
    """
    chunking = _Chunking(frames_per_chunk, rows_per_chunk, _chunk_bytes, _split_bytes)
    if isinstance(source, (list, tuple)):
        if partnum is not None or loopnum is not None:
            raise TypeError("partnum and loopnum make the hyperstack of one file, not of several")
        return _stack(source, chunking, count)
    if (partnum is None) != (loopnum is None):
        raise TypeError("to_dask takes both partnum and loopnum, or neither")
    if partnum is None:
        return _stack([source], chunking, count)
    return _hyperstack(_path_of(source), partnum, loopnum, chunking, count)[0]


def hyperstack_to_xarray(source, partnum, loopnum, *, frames_per_chunk=None, rows_per_chunk=None,
                         count="whole", _chunk_bytes=CHUNK_BYTES, _split_bytes=SPLIT_BYTES):
    """The hyperstack as a lazy xarray.DataArray over to_dask(partnum, loopnum): dims ("part",
    "loop", "y", "x"), coords part and loop numbered from 1 as quorvel numbers them, and on
    (part, loop) each frame's comment (text, a character for each byte) and x_offset, y_offset
    (-1 and "" for frames the file does not hold whole); attrs path, encoding, frames (the whole
    frames) and image_count. Needs python3-xarray and python3-dask."""
    xarray = _need("xarray", "python3-xarray")
    chunking = _Chunking(frames_per_chunk, rows_per_chunk, _chunk_bytes, _split_bytes)
    data, his, shots = _hyperstack(_path_of(source), partnum, loopnum, chunking, count)
    comments = numpy.full(shots, "", dtype=object)
    x_offsets = numpy.full(shots, -1, dtype=numpy.int32)
    y_offsets = numpy.full(shots, -1, dtype=numpy.int32)
    for k in range(min(shots, len(his))):
        header = his.header(k)
        comments[k], x_offsets[k], y_offsets[k] = (header.comment_text, header.x_offset,
                                                   header.y_offset)
    grid = ("part", "loop")
    return xarray.DataArray(
        data, dims=grid + ("y", "x"),
        coords={"part": numpy.arange(1, partnum + 1), "loop": numpy.arange(1, loopnum + 1),
                "comment": (grid, comments.reshape(partnum, loopnum)),
                "x_offset": (grid, x_offsets.reshape(partnum, loopnum)),
                "y_offset": (grid, y_offsets.reshape(partnum, loopnum))},
        attrs={"path": os.path.abspath(his.path), "encoding": his.encoding, "frames": len(his),
               "image_count": his.header(0).image_count})


def compute_by_blocks(array, client, *, out=None):
    """array, a dask array, computed on client (a dask.distributed Client) into one numpy array
    here: out when given (of array's shape and dtype), a new one otherwise. Each block comes here as
    soon as a worker has computed it and is dropped there, where compute() leaves every block on
    its worker until the last is done: so a result larger than the workers' memory together, such
    as the float64 mean frame of very large frames, is made on workers smaller than it. An error of
    a block (DamagedFileError, FileChangedError) is raised here, and the blocks not yet computed
    are let go. Needs python3-distributed."""
    distributed = _need("distributed", "python3-distributed")
    if out is None:
        out = numpy.empty(array.shape, array.dtype)
    elif out.shape != array.shape or out.dtype != array.dtype:
        raise ValueError(f"out is {out.dtype} of shape {out.shape}, not {array.dtype} of shape "
                         f"{array.shape} as the array")
    starts = [tuple(itertools.accumulate((0,) + sizes)) for sizes in array.chunks]
    indices = list(numpy.ndindex(*array.numblocks))
    blocks = array.to_delayed()
    futures = client.compute([blocks[index] for index in indices])
    places = {future.key: tuple(slice(start[i], start[i + 1]) for start, i in zip(starts, index))
              for future, index in zip(futures, indices)}
    # Only the loop below holds the futures, so that each one's block is let go once it is here.
    done = distributed.as_completed(futures, loop=client.loop, with_results=True)
    del blocks, futures
    for future, block in done:
        out[places[future.key]] = block
        future.release()
    return out
