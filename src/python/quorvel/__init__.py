"""HIS image-sequence files as numpy arrays of 16-bit values.

    import quorvel
    with quorvel.open("scan.his") as f:
        frame = f[20]                 # (height, width) uint16
        region = f[20, 100:200, 0:64]  # reads only rows 100 to 199
        every = f[...]                 # (frames, height, width), on every core
        lazy = f.to_dask()             # a dask array of the frames, for files bigger than memory

12-bit frames are widened exactly as quorvel widens them (an odd pixel count's last pixel keeps
its low 4 bits 0); values are numbers of this machine. Reads release the GIL.

quorvel.to_dask(path or [paths]) and HisFile.to_dask / to_xarray need Debian's python3-dask
(and python3-xarray for to_xarray); they are imported only when called.
"""

from . import _quorvel
from ._dask import FileChangedError, compute_by_blocks, hyperstack_to_xarray, to_dask

# The compiled part's names are the package's: quorvel.HisFile, quorvel.DamagedFileError, ...
Damage = _quorvel.Damage
DamagedFileError = _quorvel.DamagedFileError
FrameHeader = _quorvel.FrameHeader
HisFile = _quorvel.HisFile
NotHisError = _quorvel.NotHisError
Stats = _quorvel.Stats
open = _quorvel.open  # noqa: A001 (quorvel.open is the module's name for it)

for _type in (Damage, FrameHeader, HisFile, Stats):
    _type.__module__ = __name__


def _file_to_dask(self, partnum=None, loopnum=None, *, frames_per_chunk=None, rows_per_chunk=None,
                  count="whole", **chunk_bytes):
    return to_dask(self, partnum, loopnum, frames_per_chunk=frames_per_chunk,
                   rows_per_chunk=rows_per_chunk, count=count, **chunk_bytes)


def _file_to_xarray(self, partnum, loopnum, *, frames_per_chunk=None, rows_per_chunk=None,
                    count="whole", **chunk_bytes):
    return hyperstack_to_xarray(self, partnum, loopnum, frames_per_chunk=frames_per_chunk,
                                rows_per_chunk=rows_per_chunk, count=count, **chunk_bytes)


_file_to_dask.__doc__ = to_dask.__doc__
_file_to_xarray.__doc__ = hyperstack_to_xarray.__doc__
_file_to_dask.__name__ = _file_to_dask.__qualname__ = "to_dask"
_file_to_xarray.__name__ = _file_to_xarray.__qualname__ = "to_xarray"
HisFile.to_dask = _file_to_dask
HisFile.to_xarray = _file_to_xarray

__all__ = ["Damage", "DamagedFileError", "FileChangedError", "FrameHeader", "HisFile",
           "NotHisError", "Stats", "compute_by_blocks", "open", "to_dask"]

del _type
