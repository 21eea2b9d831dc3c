"""The dask and xarray views against numpy on the fully decoded frames: reductions on the threaded
scheduler and on a local cluster of two worker processes, the chunking, files changed after the
array was made, damage, several files, the hyperstack and its xarray coordinates."""

import os
import pickle
import re
import shutil
import subprocess
import sys
import time

import numpy
import pytest

from his_format import TYPE_12BIT, TYPE_16BIT, decode, his_bytes, random_frames, write_his

quorvel = pytest.importorskip("quorvel", reason="the quorvel module is not built")
dask = pytest.importorskip("dask", reason="python3-dask is not installed")
distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
xarray = pytest.importorskip("xarray", reason="python3-xarray is not installed")

ENCODINGS = {"12-bit": TYPE_12BIT, "16-bit": TYPE_16BIT}
PARTNUM, LOOPNUM, HEIGHT, WIDTH = 4, 3, 10, 7


def comments(count):
    return [f"shot {k}".encode() * (k % 3) for k in range(count)]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """encoding -> (path, its frames decoded independently): PARTNUM x LOOPNUM frames of
    HEIGHT x WIDTH with comments of changing length and offsets."""
    folder = tmp_path_factory.mktemp("dask")
    made = {}
    for seed, (name, type_) in enumerate(ENCODINGS.items()):
        count = PARTNUM * LOOPNUM
        frames = random_frames(numpy.random.default_rng(seed), count, HEIGHT, WIDTH, type_,
                               comments(count))
        path = folder / f"{name}.his"
        made[name] = (path, decode(write_his(path, frames, type_))[0])
    return made


@pytest.fixture(scope="module")
def cluster():
    """Two worker processes of one thread each, on the loopback, no dashboard; not the default
    scheduler, so that the other tests keep theirs."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=50) as local, \
            distributed.Client(local, set_as_default=False) as client:
        yield client


@pytest.fixture(params=["threads", "cluster"])
def scheduler(request):
    """What dask.compute takes as its scheduler."""
    return request.getfixturevalue("cluster") if request.param == "cluster" else "threads"


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_reductions_over_frames_match_numpy(files, scheduler, encoding):
    path, expected = files[encoding]
    frames = quorvel.to_dask(path, frames_per_chunk=5)
    assert frames.dtype == numpy.uint16 and frames.shape == expected.shape
    mean, total, low, high, spread, every = dask.compute(
        frames.mean(axis=0), frames.sum(axis=0), frames.min(axis=0), frames.max(axis=0),
        frames.std(axis=0), frames, scheduler=scheduler)
    numpy.testing.assert_array_equal(every, expected)
    numpy.testing.assert_array_equal(total, expected.sum(axis=0))
    numpy.testing.assert_array_equal(low, expected.min(axis=0))
    numpy.testing.assert_array_equal(high, expected.max(axis=0))
    # Sums of 16-bit values are exact in float64, so the means are too; the deviation is merged
    # from the chunks' moments, in another order than numpy's.
    numpy.testing.assert_array_equal(mean, expected.mean(axis=0))
    numpy.testing.assert_allclose(spread, expected.std(axis=0), rtol=1e-12)
    if scheduler != "threads":
        # The workers opened the file themselves, in processes of their own.
        opened = scheduler.run(lambda: (os.getpid(), [source.path for source in
                                                      quorvel._dask._opened_files]))
        assert os.getpid() not in [pid for pid, _ in opened.values()]
        assert any(str(path) in paths for _, paths in opened.values())


ROW_SPLIT = {"_split_bytes": 2 * HEIGHT * WIDTH - 1, "_chunk_bytes": 2 * WIDTH * 4}

# (hyperstack or not, to_dask's arguments, the chunks of the leading axes and of the rows).
CHUNKS = {
    "default: every frame in one chunk": (False, {}, ((12,), (HEIGHT,))),
    "a frame a chunk": (False, {"frames_per_chunk": 1}, ((1,) * 12, (HEIGHT,))),
    "a last short chunk": (False, {"frames_per_chunk": 5}, ((5, 5, 2), (HEIGHT,))),
    "more frames a chunk than the file has": (False, {"frames_per_chunk": 50}, ((12,), (HEIGHT,))),
    "by bytes": (False, {"_chunk_bytes": 2 * HEIGHT * WIDTH * 5 + 1}, ((5, 5, 2), (HEIGHT,))),
    "frames split by rows": (False, ROW_SPLIT, ((1,) * 12, (4, 4, 2))),
    "bands of rows of every frame": (False, {"rows_per_chunk": 4}, ((12,), (4, 4, 2))),
    "bands of rows, frames by bytes": (False, {"rows_per_chunk": 4, "_chunk_bytes": 2 * WIDTH * 4 * 5},
                                       ((5, 5, 2), (4, 4, 2))),
    "bands of rows and frames given": (False, {"rows_per_chunk": 3, "frames_per_chunk": 5},
                                       ((5, 5, 2), (3, 3, 3, 1))),
    "hyperstack: whole parts a chunk": (True, {"frames_per_chunk": 7}, ((2, 2), (3,), (HEIGHT,))),
    "hyperstack: loops cut": (True, {"frames_per_chunk": 2}, ((1,) * 4, (2, 1), (HEIGHT,))),
    "hyperstack: rows cut": (True, ROW_SPLIT, ((1,) * 4, (1,) * 3, (4, 4, 2))),
    "hyperstack: bands of rows": (True, {"rows_per_chunk": 4, "frames_per_chunk": 7},
                                  ((2, 2), (3,), (4, 4, 2))),
}


@pytest.mark.parametrize("hyper, arguments, chunks", CHUNKS.values(), ids=CHUNKS.keys())
def test_chunks_cut_at_frames_and_rows_and_hold_the_frames(files, hyper, arguments, chunks):
    path, expected = files["12-bit"]
    with quorvel.open(path) as f:
        if hyper:
            frames = f.to_dask(PARTNUM, LOOPNUM, **arguments)
            expected = f.hyperstack(PARTNUM, LOOPNUM)
        else:
            frames = f.to_dask(**arguments)
    assert frames.chunks == chunks + ((WIDTH,),)
    numpy.testing.assert_array_equal(frames.compute(scheduler="sync"), expected)
    # A piece that straddles chunks, as a user's slice would.
    numpy.testing.assert_array_equal(frames[1:3, ..., 3:8, 2:].compute(scheduler="sync"),
                                     expected[1:3, ..., 3:8, 2:])


def test_the_graph_holds_names_not_files_and_its_keys_follow_the_file(files, tmp_path):
    path = tmp_path / "copy.his"
    shutil.copyfile(files["16-bit"][0], path)
    frames = quorvel.to_dask(path, frames_per_chunk=4)
    graph = dict(frames.__dask_graph__())
    # No open file and no pixels: a few hundred bytes a task.
    assert len(pickle.dumps(graph)) < 300 * len(graph)
    assert frames.name == quorvel.to_dask(str(path), frames_per_chunk=4).name
    assert frames.name != quorvel.to_dask(path, frames_per_chunk=3).name
    os.utime(path, ns=(0, 0))
    assert frames.name != quorvel.to_dask(path, frames_per_chunk=4).name


def rewrite_same_size(path):
    data = bytearray(path.read_bytes())
    data[-1] ^= 1
    status = path.stat()
    path.write_bytes(bytes(data))
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + 1_000_000_000))


def replace_by_a_copy(path):
    status = path.stat()
    shutil.copyfile(path, path.with_suffix(".new"))
    os.utime(path.with_suffix(".new"), ns=(status.st_atime_ns, status.st_mtime_ns))
    os.replace(path.with_suffix(".new"), path)


CHANGES = {
    "appended": (lambda path: path.open("ab").write(b"\0" * 64), {"size", "mtime"}),
    "rewritten in place": (rewrite_same_size, {"mtime"}),
    "replaced by a copy": (replace_by_a_copy, {"identity"}),
}


@pytest.mark.parametrize("change, changed", CHANGES.values(), ids=CHANGES.keys())
def test_a_file_changed_after_the_array_was_made_fails_to_compute(files, tmp_path, scheduler,
                                                                  change, changed):
    path = tmp_path / "changing.his"
    shutil.copyfile(files["16-bit"][0], path)
    frames = quorvel.to_dask(path, frames_per_chunk=4)
    numpy.testing.assert_array_equal(frames[:4].compute(scheduler=scheduler), files["16-bit"][1][:4])
    change(path)
    with pytest.raises(quorvel.FileChangedError) as error:
        frames.sum().compute(scheduler=scheduler)
    assert set(error.value.changed) == changed
    assert error.value.path == str(path)
    assert str(path) in str(error.value) and "changed since the dask array was made" in str(error.value)


def test_an_open_file_whose_name_leads_to_another_file_makes_no_array(files, tmp_path):
    path = tmp_path / "replaced.his"
    shutil.copyfile(files["16-bit"][0], path)
    with quorvel.open(path) as f:
        shutil.copyfile(files["12-bit"][0], tmp_path / "new.his")
        os.replace(tmp_path / "new.his", path)
        for make in (f.to_dask, lambda: f.to_dask(PARTNUM, LOOPNUM),
                     lambda: f.to_xarray(PARTNUM, LOOPNUM), lambda: quorvel.to_dask([f])):
            with pytest.raises(quorvel.FileChangedError) as error:
                make()
            assert error.value.changed == ("identity",) and error.value.path == str(path)


def damaged_file(folder):
    """Three whole frames, then the fourth cut in its pixels; image_count says 5."""
    frames = random_frames(numpy.random.default_rng(7), 4, 6, 5, TYPE_16BIT)
    data = his_bytes(frames, TYPE_16BIT, image_count=5)
    path = folder / "damaged.his"
    path.write_bytes(data[:-3])
    return path, decode(data[:-3])[0]


def short_file(folder):
    """Three whole frames and a clean end; image_count says 5."""
    frames = random_frames(numpy.random.default_rng(8), 3, 6, 5, TYPE_16BIT)
    path = folder / "short.his"
    data = write_his(path, frames, TYPE_16BIT, image_count=5)
    return path, decode(data)[0]


@pytest.mark.parametrize("make, kind", [(damaged_file, "cut_pixels"), (short_file, "missing_frames")])
def test_the_array_stops_at_the_whole_frames_unless_asked_for_image_count(tmp_path, scheduler,
                                                                        make, kind):
    path, whole = make(tmp_path)
    frames = quorvel.to_dask(path, frames_per_chunk=2)
    assert frames.shape == (3, 6, 5)
    numpy.testing.assert_array_equal(frames.compute(scheduler=scheduler), whole)

    counted = quorvel.to_dask(path, frames_per_chunk=2, count="image_count")
    assert counted.shape == (5, 6, 5)
    numpy.testing.assert_array_equal(counted[:2].compute(scheduler=scheduler), whole[:2])
    with pytest.raises(quorvel.DamagedFileError) as error:
        counted.mean(axis=0).compute(scheduler=scheduler)
    assert (error.value.index, error.value.kind) == (3, kind)
    assert error.value.offset == 3 * (64 + 2 * 6 * 5)
    assert f"frame 3 (frame 4 at offset {error.value.offset})" in str(error.value)
    copy = pickle.loads(pickle.dumps(error.value))
    assert type(copy) is quorvel.DamagedFileError and str(copy) == str(error.value)
    assert (copy.index, copy.offset, copy.kind, copy.reason) == (
        error.value.index, error.value.offset, error.value.kind, error.value.reason)

    # The hyperstack of the whole frames raises at once, as f.hyperstack does.
    with quorvel.open(path) as f, pytest.raises((ValueError, IndexError)) as eager:
        f.hyperstack(5, 1)
    with pytest.raises(type(eager.value), match=re.escape(str(eager.value))):
        quorvel.to_dask(path, 5, 1)
    assert quorvel.to_dask(path, 5, 1, count="image_count").shape == (5, 1, 6, 5)


def held_on_workers(client):
    """Results the workers still hold, once they have had a moment to drop what was let go."""
    for _ in range(100):
        held = sum(client.run(lambda dask_worker: len(dask_worker.data)).values())
        if held == 0:
            break
        time.sleep(0.1)
    return held


def test_compute_by_blocks_brings_each_block_here_and_leaves_none_on_the_workers(files, cluster,
                                                                                 tmp_path):
    path, expected = files["12-bit"]
    frames = quorvel.to_dask(path, rows_per_chunk=3)
    numpy.testing.assert_array_equal(quorvel.compute_by_blocks(frames.mean(axis=0), cluster),
                                     expected.mean(axis=0))
    out = numpy.zeros(frames.shape, frames.dtype)
    assert quorvel.compute_by_blocks(frames[:, 1:], cluster, out=out[:, 1:]) is not None
    numpy.testing.assert_array_equal(out[:, 1:], expected[:, 1:])
    assert not out[:, 0].any()
    assert held_on_workers(cluster) == 0
    with pytest.raises(ValueError, match="out is uint32"):
        quorvel.compute_by_blocks(frames, cluster, out=out.astype(numpy.uint32))

    damaged = quorvel.to_dask(damaged_file(tmp_path)[0], frames_per_chunk=2, count="image_count")
    with pytest.raises(quorvel.DamagedFileError) as error:
        quorvel.compute_by_blocks(damaged.max(axis=0), cluster)
    assert error.value.index == 3
    assert held_on_workers(cluster) == 0


def test_several_files_make_one_array_of_the_same_frame_shape(files, tmp_path):
    first, second = files["12-bit"], files["16-bit"]
    both = quorvel.to_dask([first[0], str(second[0]), first[0]], frames_per_chunk=5)
    assert both.shape == (36, HEIGHT, WIDTH)
    numpy.testing.assert_array_equal(both.compute(scheduler="threads"),
                                     numpy.concatenate([first[1], second[1], first[1]]))

    other = tmp_path / "other.his"
    write_his(other, random_frames(numpy.random.default_rng(9), 2, HEIGHT + 1, WIDTH, TYPE_16BIT),
              TYPE_16BIT)
    with pytest.raises(ValueError, match=f"{other}: frames of {HEIGHT + 1} x {WIDTH} .* not "
                                         f"{HEIGHT} x {WIDTH} as in {first[0]}"):
        quorvel.to_dask([first[0], other])


def test_the_xarray_view_is_the_hyperstack_with_its_frames_headers(files):
    path, expected = files["12-bit"]
    with quorvel.open(path) as f:
        view = f.to_xarray(PARTNUM, LOOPNUM, frames_per_chunk=5)
        headers = [f.header(k) for k in range(len(f))]
        stack = f.hyperstack(PARTNUM, LOOPNUM)
    assert view.dims == ("part", "loop", "y", "x")
    assert isinstance(view.data, dask.array.Array)
    assert list(view.part.values) == [1, 2, 3, 4] and list(view.loop.values) == [1, 2, 3]
    assert view.attrs == {"path": str(path), "encoding": "12-bit", "frames": 12, "image_count": 12}
    shot = view.sel(part=3, loop=2)
    header = headers[(3 - 1) * LOOPNUM + (2 - 1)]
    assert shot.comment.item() == header.comment_text == "shot 7"
    assert (shot.x_offset.item(), shot.y_offset.item()) == (header.x_offset, header.y_offset)
    assert view.comment.shape == (PARTNUM, LOOPNUM)
    numpy.testing.assert_array_equal(view.values, stack)
    numpy.testing.assert_array_equal(shot.values, expected[7])


def test_the_hyperstack_count_check_is_quorvels(files):
    path, _ = files["16-bit"]
    with quorvel.open(path) as f:
        with pytest.raises(ValueError) as eager:
            f.hyperstack(5, 3)
        for lazy in (lambda: f.to_dask(5, 3), lambda: f.to_xarray(5, 3)):
            with pytest.raises(ValueError) as error:
                lazy()
            assert str(error.value) == str(eager.value)
    assert str(eager.value).startswith("12 and 15 are not same")
    with pytest.raises(TypeError):
        quorvel.to_dask(path, 4)
    with pytest.raises(ValueError, match="frames_per_chunk"):
        quorvel.to_dask(path, frames_per_chunk=0)
    with pytest.raises(ValueError, match="rows_per_chunk"):
        quorvel.to_dask(path, rows_per_chunk=0)
    with pytest.raises(ValueError, match="count"):
        quorvel.to_dask(path, count="all")


def test_import_stays_without_dask_and_says_which_package_is_missing(files):
    script = f"""
import sys
sys.modules["dask"] = None
import quorvel
assert "dask" not in [name.split(".")[0] for name in sys.modules if sys.modules[name]]
with quorvel.open({str(files["16-bit"][0])!r}) as f:
    assert f[0].shape == ({HEIGHT}, {WIDTH})
    try:
        f.to_dask()
    except ImportError as error:
        print(error)
"""
    shown = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                           check=True).stdout
    assert "install Debian's python3-dask" in shown
    assert quorvel.open.__doc__.startswith("open(path")
    assert "to_dask" in quorvel.HisFile.to_dask.__doc__ and quorvel.HisFile.__module__ == "quorvel"
