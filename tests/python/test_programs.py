"""The module against quorvel's own programs: the images of a split, quorvel-convert's TIFFs (read
by tifffile), quorvel-info's statistics and quorvel's count check."""

import json
import subprocess

import numpy
import pytest

from conftest import program
from his_format import TYPE_16BIT, Frame, write_his

quorvel = pytest.importorskip("quorvel", reason="the quorvel module is not built")


@pytest.mark.parametrize("bits,width,height", [(12, 13, 5), (16, 8, 3), (12, 4, 4)])
def test_frames_are_the_images_quorvel_writes(make_sample, tmp_path, bits, width, height):
    sample = make_sample(bits, 3, 2, width, height)
    for loop in (1, 2):
        (tmp_path / f"{loop:03d}" / "raw").mkdir(parents=True)
    subprocess.run([program("QUORVEL_EXE"), str(sample), "3", "2"], cwd=tmp_path, check=True,
                   capture_output=True)
    with quorvel.open(sample) as f:
        stack = f.hyperstack(3, 2)
        for part in range(3):
            for loop in range(2):
                image = (tmp_path / f"{loop + 1:03d}" / "raw" / f"a{part + 1}.img").read_bytes()
                values = numpy.frombuffer(image[64:], dtype="<u2").reshape(height, width)
                numpy.testing.assert_array_equal(stack[part, loop], values)
                numpy.testing.assert_array_equal(f[part * 2 + loop], values)


def test_frames_are_the_pages_of_quorvel_converts_hyperstack(make_sample, tmp_path):
    tifffile = pytest.importorskip("tifffile")
    sample = make_sample(12, 4, 3, 11, 7)
    tif = tmp_path / "stack.tif"
    subprocess.run([program("QUORVEL_CONVERT_EXE"), str(sample), str(tif), "--shape", "4", "3"],
                   check=True, capture_output=True)
    pages = tifffile.imread(tif)
    with quorvel.open(sample) as f:
        stack = f.hyperstack(4, 3)
        assert stack.shape == pages.shape == (4, 3, 7, 11)
        numpy.testing.assert_array_equal(stack, pages)
        numpy.testing.assert_array_equal(f[...], pages.reshape(12, 7, 11))


@pytest.mark.parametrize("partnum,loopnum", [(3, 4), (1, 11), (3, 3), (0, 1), (65536, 65536),
                                             (-1, 9)])
def test_a_count_that_does_not_fit_says_quorvels_numbers(make_sample, tmp_path, partnum, loopnum):
    sample = make_sample(16, 5, 2, 4, 3)
    run = subprocess.run([program("QUORVEL_EXE"), str(sample), str(partnum), str(loopnum)],
                         cwd=tmp_path, capture_output=True, text=True)
    quorvel_line = run.stdout.splitlines()[-1]
    assert quorvel_line.startswith("error: ") and quorvel_line.endswith(" are not same.")
    numbers = quorvel_line[len("error: "):-len(" are not same.")]
    with quorvel.open(sample) as f, pytest.raises(ValueError) as error:
        f.hyperstack(partnum, loopnum)
    assert numbers + " are not same" in str(error.value)


def test_a_count_beyond_the_whole_frames_reaches_the_damage(tmp_path):
    path = tmp_path / "cut.his"
    frames = [Frame(numpy.full((2, 3), k, numpy.uint16)) for k in range(4)]
    data = write_his(path, frames, TYPE_16BIT)
    path.write_bytes(data[:-1])
    with quorvel.open(path) as f:
        assert len(f) == 3
        with pytest.raises(quorvel.DamagedFileError) as error:
            f.hyperstack(2, 2)
        assert error.value.index == 3


def test_statistics_are_quorvel_infos(make_sample):
    sample = make_sample(12, 5, 4, 9, 7, extra=["--odd-frames"])
    run = subprocess.run([program("QUORVEL_INFO_EXE"), str(sample), "--stats", "--json"],
                         capture_output=True, text=True)
    info = json.loads(run.stdout)
    with quorvel.open(sample) as f:
        stats = f.stats()
        count = len(f)
    rows = info["frames"]
    assert [row["frame"] for row in rows] == list(range(1, count + 1))
    for key in ("pixels", "min", "max", "zeros", "saturated"):
        assert getattr(stats, key).tolist() == [row[key] for row in rows], key
    for key in ("mean", "deviation"):
        numpy.testing.assert_allclose(getattr(stats, key), [row[key] for row in rows],
                                      rtol=1e-12, err_msg=key)
    assert stats.odd == [(odd["frame"] - 1, odd["reason"]) for odd in info["odd_frames"]]
    assert stats.median == pytest.approx(info["means"]["median"])
    assert stats.mad == pytest.approx(info["means"]["mad"])
    assert stats.damage is None
