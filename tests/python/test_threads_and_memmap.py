"""Reads from several Python threads at once, the memory map, and closing under a read."""

import threading

import numpy
import pytest

from his_format import TYPE_12BIT, TYPE_16BIT, Frame, decode, random_frames, write_his

quorvel = pytest.importorskip("quorvel", reason="the quorvel module is not built")


def test_two_threads_reading_one_file_get_their_own_frames(tmp_path):
    path = tmp_path / "many.his"
    rng = numpy.random.default_rng(11)
    expected, _ = decode(write_his(path, random_frames(rng, 64, 37, 41, TYPE_12BIT,
                                                       [b"c" * (k % 5) for k in range(64)]),
                                   TYPE_12BIT))
    failures = []
    start = threading.Barrier(2)

    def read(f, seed):
        order = numpy.random.default_rng(seed).permutation(64)
        start.wait()
        for round_ in range(10):
            for k in order[:16]:
                if not numpy.array_equal(f[int(k), 3:30:2], expected[k, 3:30:2]):
                    failures.append((seed, k))
            if not numpy.array_equal(f[...] if round_ % 2 else f.asarray(), expected):
                failures.append((seed, "all"))

    with quorvel.open(path) as f:
        threads = [threading.Thread(target=read, args=(f, seed)) for seed in (1, 2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []


def test_memmap_is_a_read_only_view_over_the_headers(tmp_path):
    path = tmp_path / "even.his"
    rng = numpy.random.default_rng(5)
    frames = random_frames(rng, 5, 3, 7, TYPE_16BIT, [b"odd" for _ in range(5)])
    expected, _ = decode(write_his(path, frames, TYPE_16BIT))
    with quorvel.open(path) as f:
        view = f.memmap()
        assert view.shape == (5, 3, 7) and not view.flags.writeable
        numpy.testing.assert_array_equal(view, expected)
        assert view.astype(numpy.uint16).dtype == numpy.uint16
        with pytest.raises(ValueError):
            view[0, 0, 0] = 1


@pytest.mark.parametrize("type_,comments", [(TYPE_12BIT, [b""] * 3), (TYPE_16BIT, [b"", b"a", b""])],
                         ids=["12-bit", "changing comments"])
def test_memmap_refuses_what_no_stride_can_step_over(tmp_path, type_, comments):
    path = tmp_path / "uneven.his"
    write_his(path, random_frames(numpy.random.default_rng(2), 3, 2, 2, type_, comments), type_)
    with quorvel.open(path) as f, pytest.raises(ValueError, match="read them"):
        f.memmap()


def test_a_close_during_a_read_lets_the_read_finish(tmp_path):
    path = tmp_path / "big.his"
    frame = Frame(numpy.arange(512 * 512, dtype=numpy.uint16).reshape(512, 512))
    write_his(path, [frame] * 40, TYPE_16BIT)
    f = quorvel.open(path)
    result = {}

    def read():
        try:
            result["values"] = f[...]
        except ValueError:  # closed before the read began
            result["closed"] = True

    reader = threading.Thread(target=read)
    reader.start()
    f.close()
    reader.join()
    if "values" in result:
        assert (result["values"] == frame.values).all()
    with pytest.raises(ValueError):
        f[0]
