"""HIS image-sequence files as numpy arrays of 16-bit values (type stubs of the package: the
compiled quorvel._quorvel and the dask and xarray views of quorvel._dask)."""

import os
from types import TracebackType
from typing import TYPE_CHECKING, Any, Literal, Optional, Sequence, Union

import numpy
import numpy.typing

if TYPE_CHECKING:
    import dask.array
    import distributed
    import xarray

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Values = numpy.ndarray[Any, numpy.dtype[numpy.uint16]]
_Count = Literal["whole", "image_count"]

class NotHisError(ValueError):
    """The file is not a HIS file: empty, or not starting with "IM"."""

class DamagedFileError(ValueError):
    """A read reached the damaged frame of a HIS file."""

    index: int
    """The damaged frame, from 0."""
    offset: int
    """Its first byte in the file."""
    reason: str
    """quorvel-info's words: "cut in its pixel data: 52 of its 136 bytes missing"."""
    kind: str
    """"cut_header", "cut_comment", "cut_pixels", "bad_magic", "negative_field", ..."""

class FileChangedError(ValueError):
    """A dask task found the file changed since its array was made."""

    path: str
    changed: tuple[Literal["size", "mtime", "identity"], ...]
    """What differs: size, st_mtime_ns, or st_dev/st_ino (another file has the name)."""

class Damage:
    """What ended the frames before the end of the file."""

    @property
    def index(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def kind(self) -> str: ...
    @property
    def reason(self) -> str: ...

class FrameHeader:
    """A frame's header, comment and place in the file."""

    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def type(self) -> int:
        """2 for 16-bit, 6 for packed 12-bit pixels."""
    @property
    def x_offset(self) -> int: ...
    @property
    def y_offset(self) -> int: ...
    @property
    def image_count(self) -> int: ...
    @property
    def header_offset(self) -> int:
        """Byte offset of the frame's 64-byte header in the file."""
    @property
    def pixel_offset(self) -> int:
        """Byte offset of the frame's pixel data (after header and comment)."""
    @property
    def comment(self) -> bytes: ...
    @property
    def comment_text(self) -> str:
        """The comment as text, a character for each byte (Latin-1)."""
    @property
    def raw(self) -> bytes:
        """The 64 header bytes."""

class Stats:
    """quorvel-info --stats as arrays: element k is frame k's."""

    @property
    def pixels(self) -> numpy.ndarray[Any, numpy.dtype[numpy.uint64]]: ...
    @property
    def min(self) -> _Values: ...
    @property
    def max(self) -> _Values: ...
    @property
    def mean(self) -> numpy.ndarray[Any, numpy.dtype[numpy.float64]]:
        """NaN for a frame without pixels."""
    @property
    def deviation(self) -> numpy.ndarray[Any, numpy.dtype[numpy.float64]]: ...
    @property
    def zeros(self) -> numpy.ndarray[Any, numpy.dtype[numpy.uint64]]: ...
    @property
    def saturated(self) -> numpy.ndarray[Any, numpy.dtype[numpy.uint64]]: ...
    @property
    def odd(self) -> list[tuple[int, Literal["all_zero", "saturated", "mean_far"]]]: ...
    @property
    def low(self) -> float: ...
    @property
    def high(self) -> float: ...
    @property
    def median(self) -> float: ...
    @property
    def mad(self) -> float: ...
    @property
    def damage(self) -> Optional[Damage]: ...

class HisFile:
    """A HIS file's frames as a lazy (frames, height, width) uint16 array."""

    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> HisFile: ...
    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None: ...
    def __len__(self) -> int: ...
    @property
    def shape(self) -> tuple[int, int, int]: ...
    @property
    def dtype(self) -> numpy.dtype[numpy.uint16]: ...
    @property
    def ndim(self) -> Literal[3]: ...
    @property
    def encoding(self) -> Literal["12-bit", "16-bit"]: ...
    @property
    def nbytes(self) -> int: ...
    @property
    def damage(self) -> Optional[Damage]: ...
    @property
    def path(self) -> str: ...
    def header(self, k: int) -> FrameHeader: ...
    def __getitem__(self, key: Any) -> Any: ...
    def asarray(self, out: Optional[_Values] = None) -> _Values: ...
    def __array__(self, dtype: Optional[numpy.typing.DTypeLike] = None,
                  copy: Optional[bool] = None) -> numpy.ndarray[Any, Any]: ...
    def hyperstack(self, partnum: int, loopnum: int) -> _Values: ...
    def memmap(self) -> _Values: ...
    def stats(self, saturated_share: float = 1.0, far: float = 5.0) -> Stats: ...
    def to_dask(self, partnum: Optional[int] = None, loopnum: Optional[int] = None, *,
                frames_per_chunk: Optional[int] = None, rows_per_chunk: Optional[int] = None,
                count: _Count = "whole") -> dask.array.Array:
        """The frames, or the (partnum, loopnum, height, width) hyperstack, as a lazy dask array
        read by whichever process computes it (quorvel.to_dask says more)."""
    def to_xarray(self, partnum: int, loopnum: int, *, frames_per_chunk: Optional[int] = None,
                  rows_per_chunk: Optional[int] = None,
                  count: _Count = "whole") -> xarray.DataArray:
        """The hyperstack as a lazy DataArray: dims part, loop, y, x; coords part and loop from 1,
        comment, x_offset and y_offset on (part, loop); attrs path, encoding, frames,
        image_count."""
    def _hyperstack_frames(self, partnum: int, loopnum: int) -> int: ...
    def _names_its_file(self) -> bool: ...

def open(path: _Path) -> HisFile: ...

def to_dask(source: Union[_Path, HisFile, Sequence[Union[_Path, HisFile]]],
            partnum: Optional[int] = None, loopnum: Optional[int] = None, *,
            frames_per_chunk: Optional[int] = None, rows_per_chunk: Optional[int] = None,
            count: _Count = "whole") -> dask.array.Array:
    """A file's frames (several files' one after another along axis 0), or one file's hyperstack,
    as a lazy uint16 dask array: chunks of whole frames (about 64 MiB; frames over 256 MiB cut by
    rows), or of rows_per_chunk rows of many frames for reductions over the frames; each task
    opening the file by its path where it runs and raising FileChangedError if the file changed.
    count="image_count" makes the array as long as the file's image_count, and a chunk that
    reaches the damage raises DamagedFileError."""

def compute_by_blocks(array: dask.array.Array, client: distributed.Client, *,
                      out: Optional[numpy.ndarray[Any, Any]] = None) -> numpy.ndarray[Any, Any]:
    """array computed on client into one numpy array here (out, when given), each block fetched
    and dropped on its worker as soon as it is done: for results larger than the workers'
    memory, such as the mean frame of very large frames."""
