"""Damage at every kind of cut, files that are not HIS files, and hostile files: the whole frames
before the damage stay readable, a read that reaches it raises DamagedFileError with quorvel-info's
words, and nothing crashes or hangs."""

import json
import os
import struct
import subprocess
from pathlib import Path

import numpy
import pytest

from conftest import program
from his_format import TYPE_12BIT, TYPE_16BIT, decode, his_bytes, random_frames

quorvel = pytest.importorskip("quorvel", reason="the quorvel module is not built")

# Three whole 12-bit frames of 5 x 3 (odd: 22 bytes of pixels), then what stands at the fourth.
WHOLE = his_bytes(random_frames(numpy.random.default_rng(3), 3, 3, 5, TYPE_12BIT,
                                [b"ab", b"", b"cdefg"]), TYPE_12BIT, image_count=4)
NEXT = his_bytes(random_frames(numpy.random.default_rng(4), 1, 3, 5, TYPE_12BIT, [b"xyz"]),
                 TYPE_12BIT, image_count=4)


def with_field(offset, value):
    raw = bytearray(NEXT)
    struct.pack_into("<h", raw, offset, value)
    return bytes(raw)


DAMAGE = {
    "cut_header": NEXT[:40],
    "cut_comment": NEXT[:65],
    "cut_pixels": NEXT[:-1],
    "cut_pixels_first_byte": NEXT[:64 + 3],
    "bad_magic": b"XX" + NEXT[2:],
    "negative_field": with_field(4, -5),
    "unknown_type": with_field(12, 3),
    "shape_change": with_field(6, 4),
    "trailing_bytes": b"\0" * 17,
}


@pytest.mark.parametrize("tail", DAMAGE.values(), ids=DAMAGE.keys())
def test_damage_leaves_the_whole_frames_and_says_quorvel_infos_words(tmp_path, tail):
    path = tmp_path / "damaged.his"
    path.write_bytes(WHOLE + tail)
    info = json.loads(subprocess.run([program("QUORVEL_INFO_EXE"), str(path), "--json"],
                                     capture_output=True, text=True).stdout)
    [reported] = info["damage"]
    expected, _ = decode(WHOLE)
    with quorvel.open(path) as f:
        assert len(f) == 3 and f.shape == (3, 3, 5)
        numpy.testing.assert_array_equal(f[...], expected)
        numpy.testing.assert_array_equal(f[-1], expected[2])
        assert (f.damage.index, f.damage.offset) == (reported["frame"] - 1, reported["offset"])
        assert f.damage.offset == len(WHOLE)
        assert f.damage.kind == reported["status"]
        assert f.damage.reason == reported["message"]
        for read in (lambda: f[3], lambda: f[[0, 3]], lambda: f.header(3), lambda: f[5, 0]):
            with pytest.raises(quorvel.DamagedFileError) as error:
                read()
            assert isinstance(error.value, ValueError)
            assert (error.value.index, error.value.offset) == (3, len(WHOLE))
            assert error.value.reason == reported["message"]
            assert reported["message"] in str(error.value)
        with pytest.raises(IndexError):
            f[-4]


def test_a_file_cut_in_its_first_frame_is_a_damaged_his_file(tmp_path):
    path = tmp_path / "first.his"
    path.write_bytes(NEXT[:30])
    with quorvel.open(path) as f:
        assert len(f) == 0 and f[...].shape[0] == 0
        assert f.damage.index == 0 and f.damage.kind == "cut_header"
        with pytest.raises(quorvel.DamagedFileError):
            f[0]


@pytest.mark.parametrize("content", [b"", b"GIF89a" + bytes(100), b"J", b"not a his file"])
def test_what_is_not_a_his_file_is_not_his_error(tmp_path, content):
    path = tmp_path / "other.bin"
    path.write_bytes(content)
    with pytest.raises(quorvel.NotHisError):
        quorvel.open(path)


def test_missing_and_unreadable_files_are_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        quorvel.open(tmp_path / "missing.his")
    with pytest.raises(IsADirectoryError if os.name == "posix" else OSError):
        quorvel.open(tmp_path)
    if os.path.exists("/dev/null"):
        with pytest.raises(OSError):
            quorvel.open("/dev/null")


@pytest.mark.skipif(os.name != "posix", reason="names of bytes in no encoding are POSIX's")
def test_a_name_that_is_not_utf8_opens(tmp_path):
    path = tmp_path / os.fsdecode(b"scan-\xe9.his")
    path.write_bytes(WHOLE + NEXT[:40])
    with quorvel.open(path) as f:
        assert len(f) == 3 and f.path == str(path)
        assert str(path) in repr(f)
        with pytest.raises(quorvel.DamagedFileError, match="frame 3"):
            f[3]
    other = tmp_path / os.fsdecode(b"other-\xe9.his")
    other.write_bytes(b"not a HIS file")
    with pytest.raises(quorvel.NotHisError):
        quorvel.open(other)


def test_a_closed_file_refuses_reads(tmp_path):
    path = tmp_path / "file.his"
    path.write_bytes(WHOLE)
    f = quorvel.open(path)
    f.close()
    assert f.closed
    with pytest.raises(ValueError):
        f[0]


def test_a_file_changed_after_opening_is_an_error_not_wrong_values(tmp_path):
    path = tmp_path / "file.his"
    path.write_bytes(WHOLE)
    with quorvel.open(path) as f:
        path.write_bytes(WHOLE[:50])
        with pytest.raises((OSError, ValueError)):
            f[2]


def hostile_inputs():
    corpus = Path(os.environ.get("QUORVEL_FUZZ_CORPUS", Path(__file__).parents[2] / "fuzz/corpus"))
    files = sorted(p for p in corpus.rglob("*") if p.is_file())
    rng = numpy.random.default_rng(31)
    seed = his_bytes(random_frames(rng, 4, 6, 7, TYPE_12BIT, [b"c" * k for k in range(4)]),
                     TYPE_12BIT) + his_bytes(random_frames(rng, 2, 3, 3, TYPE_16BIT), TYPE_16BIT)
    mutations = []
    for _ in range(300):
        data = bytearray(seed)
        for at in rng.integers(0, len(data), size=int(rng.integers(1, 8))):
            data[at] = int(rng.integers(0, 256))
        mutations.append(bytes(data[: int(rng.integers(0, len(data) + 1))]))
    return [p.read_bytes() for p in files], mutations


def test_hostile_files_open_and_read_without_a_crash(tmp_path):
    corpus, mutations = hostile_inputs()
    assert corpus, "the fuzz corpus is missing"
    path = tmp_path / "hostile.his"
    for data in corpus + mutations:
        path.write_bytes(data)
        try:
            f = quorvel.open(path)
        except quorvel.NotHisError:
            continue
        with f:
            values = f[...]
            assert values.shape == f.shape
            if len(f):
                f[-1, -1:, ::3]
                f.header(-1)
            if f.damage is not None:
                with pytest.raises(quorvel.DamagedFileError):
                    f[len(f)]
