"""Every value against the independent decode of his_format, and every index form against numpy's
own indexing of the fully decoded array."""

import itertools

import numpy
import pytest

from his_format import TYPE_12BIT, TYPE_16BIT, Frame, decode, random_frames, write_his

quorvel = pytest.importorskip("quorvel", reason="the quorvel module is not built")

ENCODINGS = {TYPE_12BIT: "12-bit", TYPE_16BIT: "16-bit"}

# (frames, height, width): one frame and many; odd widths, odd pixel counts (a 12-bit frame then
# ends on a lone byte), a single row or column, and frames without pixels.
SHAPES = [(1, 1, 1), (1, 3, 5), (7, 5, 3), (4, 2, 7), (3, 16, 16), (2, 1, 9), (5, 9, 1),
          (3, 0, 4), (2, 33, 31)]


def comments_for(count, shape_index):
    """Comments of every length from 0 up and of changing length, frame to frame."""
    return [bytes((k * 7 + shape_index + j) % 256 for j in range((k * 5 + shape_index) % 23))
            for k in range(count)]


@pytest.fixture(params=list(itertools.product(ENCODINGS, range(len(SHAPES)))),
                ids=lambda p: f"{ENCODINGS[p[0]]}-{'x'.join(map(str, SHAPES[p[1]]))}")
def his(request, tmp_path):
    type_, shape_index = request.param
    count, height, width = SHAPES[shape_index]
    rng = numpy.random.default_rng(shape_index * 10 + type_)
    frames = random_frames(rng, count, height, width, type_, comments_for(count, shape_index))
    path = tmp_path / "file.his"
    data = write_his(path, frames, type_)
    expected, places = decode(data)
    return path, type_, frames, expected, places


def test_every_frame_and_header_match_the_format(his):
    path, type_, frames, expected, places = his
    count = len(frames)
    height, width = frames[0].values.shape
    with quorvel.open(path) as f:
        assert len(f) == count
        assert f.shape == (count, height, width) and f.ndim == 3
        assert f.dtype == numpy.uint16
        assert f.encoding == ENCODINGS[type_]
        assert f.nbytes == count * height * width * 2
        assert f.damage is None
        whole = f[...]
        assert whole.dtype == numpy.uint16 and whole.shape == (count, height, width)
        numpy.testing.assert_array_equal(whole, expected.reshape(count, height, width))
        numpy.testing.assert_array_equal(numpy.asarray(f), whole)
        for k, (frame, place) in enumerate(zip(frames, places)):
            numpy.testing.assert_array_equal(f[k], expected[k])
            head = f.header(k)
            assert (head.header_offset, head.pixel_offset, head.comment, head.x_offset,
                    head.y_offset) == place
            assert (head.width, head.height, head.type, head.image_count) == (
                width, height, type_, count)
            assert head.comment_text == frame.comment.decode("latin-1")
    if type_ == TYPE_16BIT:
        numpy.testing.assert_array_equal(expected, numpy.stack([fr.values for fr in frames]))


def test_12bit_values_are_widened_as_quorvel_widens_them(tmp_path):
    # Five pixels: two whole triplets and a last pixel of one byte, whose low 4 bits are lost.
    values = numpy.array([[0x000, 0xFFF, 0xABC, 0x123, 0x9F7]], dtype=numpy.uint16)
    path = tmp_path / "odd.his"
    write_his(path, [Frame(values)], TYPE_12BIT)
    with quorvel.open(path) as f:
        assert f[0].tolist() == [[0x000, 0xFFF, 0xABC, 0x123, 0x9F0]]


@pytest.fixture(scope="module")
def indexed(tmp_path_factory):
    """A 12-bit file of 6 frames of 7 x 5 pixels (odd: rows start inside a triplet)."""
    path = tmp_path_factory.mktemp("index") / "index.his"
    frames = random_frames(numpy.random.default_rng(7), 6, 7, 5, TYPE_12BIT,
                           [b"c" * k for k in range(6)])
    expected, _ = decode(write_his(path, frames, TYPE_12BIT))
    return path, expected


INDEX_EXPRESSIONS = {
    "k": 2, "negative k": -1, "numpy integer": numpy.int64(3),
    "slice": slice(1, 4), "open slice": slice(None), "step": slice(None, None, 2),
    "negative step": slice(None, None, -2), "empty slice": slice(4, 2),
    "list": [0, 5, 2], "negative list": [-1, 0, -1], "array": numpy.array([[1, 2], [3, 4]]),
    "mask": numpy.array([True, False, True, False, False, True]),
    "ellipsis": Ellipsis, "region": (2, slice(1, 4), slice(0, 3)),
    "row": (1, 3), "pixel": (1, -2, 4), "negative region": (-2, slice(-3, None), slice(None, -1)),
    "stepped region": (slice(0, 5, 2), slice(6, 0, -3), slice(None, None, 2)),
    "rows of frames": (slice(None), slice(2, 3)), "row list": (0, [6, 0, 3]),
    "fancy pairs": ([0, 5], 1, [3, 4]), "fancy rows and frames": ([0, 1], [2, 3]),
    "column": (Ellipsis, 1), "frame ellipsis": (3, Ellipsis), "newaxis": (None, 1),
    "frame then newaxis": (1, None, slice(2, 4)), "tuple of one": (4,),
    "empty rows": (1, slice(3, 3)), "mixed": (slice(1, None), -1, slice(None, None, -1)),
}


@pytest.mark.parametrize("key", INDEX_EXPRESSIONS.values(), ids=INDEX_EXPRESSIONS.keys())
def test_indexing_is_numpys_indexing_of_the_whole_array(indexed, key):
    path, expected = indexed
    with quorvel.open(path) as f:
        got = f[key]
    want = expected[key]
    assert numpy.asarray(got).dtype == numpy.uint16
    assert numpy.shape(got) == want.shape
    numpy.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("key", [6, -7, [0, 6], (0, 7), (0, 0, 5), (slice(None), -8), 2**70])
def test_an_index_outside_the_array_is_an_index_error(indexed, key):
    path, _ = indexed
    with quorvel.open(path) as f, pytest.raises(IndexError):
        f[key]


@pytest.mark.parametrize("key", [1.5, "a", (0, 0, 0, 0)])
def test_a_key_numpy_refuses_is_refused(indexed, key):
    path, _ = indexed
    with quorvel.open(path) as f, pytest.raises((IndexError, TypeError)):
        f[key]


def test_asarray_fills_the_callers_array_or_refuses_it(indexed):
    path, expected = indexed
    with quorvel.open(path) as f:
        out = numpy.full(expected.shape, 7, dtype=numpy.uint16)
        assert f.asarray(out=out) is out
        numpy.testing.assert_array_equal(out, expected)
        numpy.testing.assert_array_equal(f.asarray(), expected)
        for wrong in (numpy.zeros(expected.shape, numpy.int32),
                      numpy.zeros(expected.shape[1:], numpy.uint16),
                      numpy.zeros(expected.shape, numpy.uint16)[:, :, ::2],
                      numpy.zeros(expected.shape, numpy.uint16, order="F")):
            kept = wrong.copy()
            with pytest.raises(ValueError):
                f.asarray(out=wrong)
            numpy.testing.assert_array_equal(wrong, kept)
        readonly = numpy.zeros(expected.shape, numpy.uint16)
        readonly.flags.writeable = False
        with pytest.raises(ValueError):
            f.asarray(out=readonly)


def test_numpy_asarray_takes_a_dtype(indexed):
    path, expected = indexed
    with quorvel.open(path) as f:
        numpy.testing.assert_array_equal(numpy.asarray(f, dtype=numpy.float32),
                                         expected.astype(numpy.float32))


@pytest.mark.parametrize("type_", ENCODINGS, ids=ENCODINGS.values())
def test_a_large_frame_read_in_bands_of_rows_is_exact(tmp_path, type_):
    # Large enough to be cut into bands for several threads; an odd width puts 12-bit band edges
    # inside a pair of pixels.
    path = tmp_path / "large.his"
    frames = random_frames(numpy.random.default_rng(type_), 2, 1031, 1023, type_, [b"x", b""])
    expected, _ = decode(write_his(path, frames, type_))
    with quorvel.open(path) as f:
        for key in (0, -1, (1, slice(3, 1030)), (0, slice(1030, 0, -7)), (1, slice(None, 2))):
            numpy.testing.assert_array_equal(f[key], expected[key])
