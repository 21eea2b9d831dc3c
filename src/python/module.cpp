// The Python module `quorvel`: HIS files as numpy arrays of 16-bit values, read lazily from the
// frame source (python/his_file.hpp), exactly as quorvel widens them, on every core with the GIL
// released. This file only turns keys, arrays and statuses into the source's terms and back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion/frame_stats.hpp"
#include "platform/output_file.hpp"
#include "python/his_file.hpp"
#include "words/status_text.hpp"

namespace py = pybind11;

namespace {

// The module's own exceptions, made when it is imported.
struct Exceptions {
  py::object not_his;
  py::object damaged;
};
// One function-local static holds both types for the whole module. PYBIND11_MODULE fills it before
// it registers open; until then both members are empty objects, which raise_damage and open_file
// could not call.
Exceptions& exceptions() {
  static Exceptions made;
  return made;
}

// Sets Python's error indicator first, because error_already_set takes its error from there and
// hands it back when it leaves the binding. The instance may also be a plain string, as
// raise_about passes: Python then makes the exception by calling the type with it.
[[noreturn]] void raise_instance(const py::object& type, const py::object& instance) {
  PyErr_SetObject(type.ptr(), instance.ptr());
  throw py::error_already_set();
}

// A name of the file system as Python shows it (bytes in no encoding as surrogates).
py::object path_text(const std::string& path) {
  // The name goes over as bytes because pybind11 turns a std::string into a str by strict UTF-8
  // decoding, which would raise on a name in another encoding. On POSIX fsdecode turns an
  // undecodable byte FF into U+DCFF instead, and fsencode turns it back.
  return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// "PATH: words", whatever the bytes of the name.
py::str about(const std::string& path, const std::string& words) {
  // The joining is done by Python's format and not in a std::string, since the decoded name may
  // hold surrogates that have no strict UTF-8 form.
  return py::str("{}: {}").format(path_text(path), words);
}

[[noreturn]] void raise_about(PyObject* type, const std::string& path, const std::string& words) {
  // The PyExc_ types are references the interpreter owns, so the type is borrowed here; stealing
  // it would drop a count that was never taken.
  raise_instance(py::reinterpret_borrow<py::object>(type), about(path, words));
}

[[noreturn]] void raise_damage(const std::string& path, const Damage& damage) {
  // The exception is built as an instance first, so that the damage can be attached to it for
  // programs to read without parsing the message. The message gives both ways of counting: index 5
  // reads "frame 5 (frame 6 at offset ...)".
  py::object error =
      exceptions().damaged(about(path, "frame " + std::to_string(damage.index) + " (frame " +
                                           std::to_string(damage.index + 1) + " at offset " +
                                           std::to_string(damage.offset) + "): " + damage.words));
  error.attr("index") = damage.index;
  error.attr("offset") = damage.offset;
  error.attr("reason") = damage.words;
  error.attr("kind") = damage.kind;
  raise_instance(exceptions().damaged, error);
}

// A read that failed on a file that the index found whole: it changed or cannot be read.
[[noreturn]] void raise_read_failure(const std::string& path, SourceStatus status,
                                     std::uint64_t frame) {
  const std::string where = "frame " + std::to_string(frame);
  switch (status) {
    case SourceStatus::NO_MEMORY:
      // pybind11 turns std::bad_alloc into Python's MemoryError.
      throw std::bad_alloc();
    case SourceStatus::CHANGED:
      raise_about(PyExc_ValueError, path,
                  where + " is no longer what it was when the file was opened");
    default:
      raise_about(PyExc_OSError, path, where + " could not be read");
  }
}

py::object numpy() {
  return py::module_::import("numpy");
}

// Takes whatever has __index__, numpy integers included, and refuses the rest with
// operator.index's TypeError. A Python int is unbounded, so one beyond 64 bits, such as 2**70,
// fails the cast and becomes an IndexError, as for any other index that is too large.
std::int64_t as_index(const py::handle& key) {
  const py::object index = py::module_::import("operator").attr("index")(key);
  try {
    return index.cast<std::int64_t>();
  } catch (const py::cast_error&) {
    throw py::index_error("index " + py::str(index).cast<std::string>() + " is out of range");
  }
}

bool is_integer(const py::handle& key) {
  // True and False have __index__ too, but numpy indexing reads them as masks and not as 1 and 0,
  // so they are kept out. Arrays are kept out because numpy gives every ndarray the __index__
  // attribute, whatever its size; they go the way of index arrays in choose_frames.
  return !py::isinstance<py::bool_>(key) && py::hasattr(key, "__index__") &&
         !py::isinstance<py::array>(key);
}

// What Python holds of an open file. The functions below call opened() once at their start and
// work on the record it returns to their end, so a close() in another thread, possible whenever
// the GIL is released, cannot take the record away in mid-read.
class HisFile {
 public:
  explicit HisFile(std::shared_ptr<const OpenedHis> his) : his_(std::move(his)) {}

  // The file for one read, kept open by the read even when another thread closes the HisFile.
  [[nodiscard]] std::shared_ptr<const OpenedHis> opened() const {
    const std::scoped_lock lock(mutex_);
    if (!his_) {
      throw py::value_error("I/O operation on a closed HIS file");
    }
    return his_;
  }

  void close() {
    const std::scoped_lock lock(mutex_);
    // Drops only this object's reference and waits for no read: the record is destroyed when the
    // last read that holds it lets go. Closing twice does no harm, as resetting an empty pointer
    // does nothing.
    his_.reset();
  }
  [[nodiscard]] bool closed() const {
    const std::scoped_lock lock(mutex_);
    return !his_;
  }

 private:
  // Guards the pointer his_ alone, not the record behind it, and is held just long enough to copy,
  // test or reset it. It is mutable because opened() and closed() are const.
  mutable std::mutex mutex_;
  std::shared_ptr<const OpenedHis> his_;
};

std::uint64_t frame_count(const OpenedHis& his) {
  return his.index.frames;
}

py::tuple shape_of(const OpenedHis& his) {
  const FrameSize size = frame_size(his.index);
  return py::make_tuple(frame_count(his), size.height, size.width);
}

// Frame k of a key counted from the end when negative; past the whole frames, the damage that
// ended them when the read reaches it, an IndexError otherwise.
std::uint64_t frame_of_key(const OpenedHis& his, std::int64_t key) {
  const auto count = static_cast<std::int64_t>(frame_count(his));
  // With 5 whole frames, -1 becomes 4 and -6 becomes -1. The sum cannot overflow, since it adds a
  // negative key to a count that is not negative.
  const std::int64_t frame = key < 0 ? key + count : key;
  // Only a key at or past the end can meet the damage. One that counts back too far, like -6 of 5,
  // falls through to the IndexError even in a damaged file.
  if (frame >= count) {
    if (const std::optional<Damage> damage = damage_of(his.index)) {
      raise_damage(his.path, *damage);
    }
  }
  if (frame < 0 || frame >= count) {
    throw py::index_error("frame " + std::to_string(key) + " is out of range for " +
                          std::to_string(count) + " frames");
  }
  return static_cast<std::uint64_t>(frame);
}

// Reads rows of frames into values, the GIL released; nothing to read when values is empty (no
// frame, row or column), whatever the index holds.
void read_into(const OpenedHis& his, const std::vector<std::uint64_t>& frames, RowRange rows,
               std::span<std::uint16_t> values) {
  // Also keeps an empty file's or an empty selection's call away from read_values, so f[0:0]
  // succeeds with an empty array.
  if (values.empty()) {
    return;
  }
  BulkResult result;
  {
    // No Python object may be touched inside this block: the frames, the span and the record are
    // plain C++ data, and the callers took the span's pointer while they held the GIL. The block
    // ends before the status is looked at, because raising needs the GIL again.
    const py::gil_scoped_release released;
    result = read_values(his, frames, rows, values);
  }
  if (result.status != SourceStatus::OK) {
    raise_read_failure(his.path, result.status, result.frame);
  }
}

// Reads rows of frames into a new (frames, rows, width) array.
py::array_t<std::uint16_t> read_block(const std::shared_ptr<const OpenedHis>& his,
                                      const std::vector<std::uint64_t>& frames, RowRange rows) {
  const FrameSize size = frame_size(his->index);
  py::array_t<std::uint16_t> block({static_cast<py::ssize_t>(frames.size()),
                                    static_cast<py::ssize_t>(rows.count),
                                    static_cast<py::ssize_t>(size.width)});
  // The span's length is frames x rows x width, the values in the order the block stores them. The
  // array is fresh and C-contiguous, so one flat span covers it.
  read_into(*his, frames, rows, {block.mutable_data(), static_cast<std::size_t>(block.size())});
  return block;
}

// The frames in file order, 0 to count - 1; the damaged frame is not among them, so reading them
// all does not raise DamagedFileError by itself.
std::vector<std::uint64_t> all_frames(const OpenedHis& his) {
  std::vector<std::uint64_t> frames(frame_count(his));
  for (std::size_t k = 0; k < frames.size(); ++k) {
    frames[k] = k;
  }
  return frames;
}

RowRange every_row(const OpenedHis& his) {
  return {0, frame_size(his.index).height};
}

py::array_t<std::uint16_t> read_all(const std::shared_ptr<const OpenedHis>& his) {
  return read_block(his, all_frames(*his), every_row(*his));
}

// The frames a first key selects, and the key that selects the same from the block of those
// frames alone: an integer (the axis goes), a slice, or integer arrays of the key's shape.
struct FrameChoice {
  // File positions from 0, flattened and in the order asked for. A frame named twice stands here
  // twice and is read twice.
  std::vector<std::uint64_t> frames;
  py::object block_key;
};

FrameChoice choose_frames(const OpenedHis& his, const py::handle& key) {
  const py::object np = numpy();
  const auto count = static_cast<std::int64_t>(frame_count(his));
  if (is_integer(key)) {
    // Block key 0 takes the one frame out of the block, so f[20] has two axes and not three.
    return {{frame_of_key(his, as_index(key))}, py::int_(0)};
  }
  py::object chosen;
  py::object block_key;
  if (py::isinstance<py::slice>(key)) {
    // numpy resolves the slice itself, on an array holding the frame numbers: 1:9:3 of 10 frames
    // gives 1, 4, 7. Bounds past the end are clipped as usual, so f[3:100] on 5 whole frames
    // returns frames 3 and 4 and does not raise for damage. The block holds just those frames in
    // order, so its own key is the full slice.
    chosen = np.attr("arange")(count)[key];
    block_key = py::slice(py::none(), py::none(), py::none());
  } else {
    const py::array keys = np.attr("asarray")(key);
    // A boolean mask skips this check, since its largest element is not a frame number; indexing
    // into arange applies it. An empty array skips it because np.max raises on one.
    if (keys.dtype().kind() == 'i' || keys.dtype().kind() == 'u') {
      // An index past the whole frames reaches the damage, when there is some.
      if (keys.size() > 0 && np.attr("max")(keys).cast<std::int64_t>() >= count) {
        // Called for its exception: the key is at or past the count, so this raises the damage or
        // an IndexError before anything is read. Negative keys are left for numpy to resolve
        // below.
        frame_of_key(his, np.attr("max")(keys).cast<std::int64_t>());
      }
    }
    chosen = np.attr("arange")(count)[keys];
    // Numbers the block's frames in the shape of the key, so that numpy gives the result that
    // shape. The key [[3, 1], [1, 4]] reads frames 3, 1, 1, 4 and picks them from the block with
    // [[0, 1], [2, 3]].
    block_key = np.attr("arange")(chosen.attr("size")).attr("reshape")(chosen.attr("shape"));
  }
  // The block key keeps the shape; the read itself needs a flat list, and ravel's row order is the
  // order that arange numbered the block in.
  const auto flat =
      py::cast<py::array_t<std::int64_t, py::array::forcecast>>(np.attr("ravel")(chosen));
  FrameChoice choice{{}, block_key};
  choice.frames.reserve(static_cast<std::size_t>(flat.size()));
  for (py::ssize_t k = 0; k < flat.size(); ++k) {
    choice.frames.push_back(static_cast<std::uint64_t>(flat.at(k)));
  }
  return choice;
}

// The rows an integer or slice of rows needs, and that key on the block of those rows alone;
// every row, and the key as it is, for anything else.
struct RowChoice {
  RowRange rows;
  py::object block_key;
};

// Narrows the read to one contiguous range of rows and rewrites the key to fit it. Row keys of
// another kind, such as arrays, masks, None or an ellipsis, give nullopt: get_item then reads
// every row and lets numpy apply the key unchanged.
std::optional<RowChoice> choose_rows(std::int64_t height, const py::handle& key) {
  if (!is_integer(key) && !py::isinstance<py::slice>(key)) {
    return std::nullopt;
  }
  // As with the frames, numpy resolves negative and clipped bounds on the row numbers, and raises
  // the IndexError for an integer row outside the height.
  const auto rows = py::cast<py::array_t<std::int64_t, py::array::forcecast>>(
      numpy().attr("arange")(height)[key]);
  // An integer key yields a scalar, which becomes an array of no dimensions. The one row is read,
  // and block key 0 removes its axis. Past this point the key is a slice.
  if (rows.ndim() == 0) {
    return RowChoice{{rows.at(), 1}, py::int_(0)};
  }
  if (rows.size() == 0) {
    // No rows to read, so first and last do not exist; the empty block keeps its row axis with
    // length 0.
    return RowChoice{{0, 0}, py::slice(0, 0, 1)};
  }
  const std::int64_t first = rows.at(0);
  const std::int64_t last = rows.at(rows.size() - 1);
  // A slice with a negative step runs downwards, so its last row is the lowest one; the range read
  // starts there in either direction.
  const std::int64_t low = std::min(first, last);
  const std::int64_t step = py::reinterpret_borrow<py::slice>(key).attr("step").is_none()
                                ? 1
                                : as_index(key.attr("step"));
  // Stop is one step of 1 past the last row, in the slice's direction and counted from low. Rows
  // 2:9:3 are 2, 5, 8: low is 2, seven rows are read, and the block key is 0:7:3. Rows 9:4:-2 are
  // 9, 7, 5: low is 5, five rows are read, and stop comes out as -1.
  const std::int64_t stop = last - low + (step > 0 ? 1 : -1);
  // A stop of -1 would mean the last row to Python and select nothing, so a downward slice that
  // ends at the block's first row stops at None: 9:4:-2 becomes 4:None:-2.
  const py::object block_stop = stop < 0 ? py::object(py::none()) : py::object(py::int_(stop));
  return RowChoice{{low, std::max(first, last) - low + 1},
                   py::slice(py::int_(first - low), block_stop, py::int_(step))};
}

// Reads as little as the first two keys allow, then lets numpy apply the rest to the block. f[20,
// 100:200, 0:64] reads rows 100 to 199 of frame 20 into a (1, 100, width) block and returns
// block[0, 0:100:1, 0:64]. Columns are cut only after the read.
py::object get_item(const HisFile& file, const py::object& key) {
  const std::shared_ptr<const OpenedHis> his = file.opened();
  const py::tuple keys = py::isinstance<py::tuple>(key) ? py::tuple(key) : py::make_tuple(key);
  // An ellipsis or None in front leaves open which axis the next key meets, so the whole file is
  // read and the key applied as it stands; f[..., 0] costs as much as f[...].
  if (keys.empty() || keys[0].ptr() == Py_Ellipsis || keys[0].is_none()) {
    return read_all(his)[key];
  }
  const FrameChoice frames = choose_frames(*his, keys[0]);
  std::optional<RowChoice> rows;
  if (keys.size() > 1) {
    rows = choose_rows(frame_size(his->index).height, keys[1]);
  }
  const py::array block = read_block(his, frames.frames, rows ? rows->rows : every_row(*his));
  py::list block_keys;
  block_keys.append(frames.block_key);
  for (std::size_t k = 1; k < keys.size(); ++k) {
    // Each rewritten key is of the same kind as the one it replaces, an integer for an integer and
    // an array for an array, so numpy's rules for the result's shape give what they would on the
    // whole file.
    block_keys.append(k == 1 && rows ? rows->block_key : py::object(keys[k]));
  }
  return block[py::tuple(block_keys)];
}

void check_out(const OpenedHis& his, const py::array& out) {
  const py::object np = numpy();
  // The same dtype object is the quick case; otherwise numpy compares by value, so an equal dtype
  // held in another object passes, and uint16 in the other byte order does not.
  if (!out.dtype().is(py::dtype::of<std::uint16_t>()) &&
      !np.attr("dtype")(out.dtype()).equal(py::dtype::of<std::uint16_t>())) {
    throw py::value_error("out must be an array of uint16, not " +
                          py::str(out.dtype()).cast<std::string>());
  }
  if (!py::tuple(out.attr("shape")).equal(shape_of(his))) {
    throw py::value_error("out has shape " + py::str(out.attr("shape")).cast<std::string>() +
                          ", not the file's " + py::str(shape_of(his)).cast<std::string>());
  }
  // The read fills out through one flat span of native values, so gaps or another axis order would
  // put pixels in the wrong place. This must come before mutable_data, which throws its own error
  // for a read-only array.
  if ((out.flags() & py::array::c_style) == 0 || !out.writeable()) {
    throw py::value_error("out must be a writeable C-contiguous array");
  }
}

py::array as_array(const HisFile& file, std::optional<py::array> out) {
  const std::shared_ptr<const OpenedHis> his = file.opened();
  if (!out) {
    return read_all(his);
  }
  check_out(*his, *out);
  read_into(
      *his, all_frames(*his), every_row(*his),
      {static_cast<std::uint16_t*>(out->mutable_data()), static_cast<std::size_t>(out->size())});
  // The caller's own array, filled, and not a copy. If the read fails midway the exception leaves,
  // and out may be partly written.
  return *out;
}

// quorvel's count check of partnum x loopnum against the file's image_count, with quorvel's
// numbers when it fails; the frames the hyperstack holds when it passes.
std::uint64_t hyperstack_frames(const OpenedHis& his, std::int64_t partnum, std::int64_t loopnum) {
  FrameHeader first;
  const std::uint64_t frame = frame_of_key(his, 0);  // the damage, when no frame is whole
  const SourceStatus status = read_header(his, frame, first);
  if (status != SourceStatus::OK) {
    raise_read_failure(his.path, status, frame);
  }
  const CountCheck check = check_count(first.header, partnum, loopnum);
  if (!check.same) {
    throw py::value_error(std::to_string(check.image_count) + " and " +
                          std::to_string(check.shots) +
                          " are not same: the file's image_count is not partnum x loopnum, "
                          "as quorvel says");
  }
  // Counts that quorvel's 32-bit check took for others once wrapped or clamped hold no frames.
  constexpr std::int64_t LARGEST = std::numeric_limits<std::int32_t>::max();
  // Without this, partnum -1 and loopnum -120 would pass for an image_count of 120, since their
  // product wraps to 120 in 32 bits. With both at most 2^31 - 1, the 64-bit product below cannot
  // overflow.
  if (partnum < 0 || loopnum < 0 || partnum > LARGEST || loopnum > LARGEST) {
    throw py::value_error("partnum and loopnum must be counts from 0 to " +
                          std::to_string(LARGEST));
  }
  return static_cast<std::uint64_t>(partnum) * static_cast<std::uint64_t>(loopnum);
}

// Whether the file's name still leads to the file it has open: the dask view reopens it by name.
bool names_its_file(const HisFile& file) {
  const std::shared_ptr<const OpenedHis> his = file.opened();
  const std::optional<FileIdentity> identity = identity_of_stream(his->file.stream.get());
  // Compares identities, not names: false when another file has taken the path since it was
  // opened, and also when the open stream yields no identity.
  return identity.has_value() && names_file(his->path, *identity);
}

py::object hyperstack(const HisFile& file, std::int64_t partnum, std::int64_t loopnum) {
  const std::shared_ptr<const OpenedHis> his = file.opened();
  const std::uint64_t shots = hyperstack_frames(*his, partnum, loopnum);
  // The image_count in the header can promise more frames than are whole. Key count is the first
  // one past them, so frame_of_key always raises here: the damage, or an IndexError when the file
  // simply ends. This also keeps the resize below a shortening.
  if (shots > frame_count(*his)) {
    frame_of_key(*his, static_cast<std::int64_t>(frame_count(*his)));
  }
  std::vector<std::uint64_t> frames = all_frames(*his);
  frames.resize(shots);
  const FrameSize size = frame_size(his->index);
  // The frames are in file order and reshape fills the last axes first, so frame k goes to [k /
  // loopnum, k % loopnum]: with partnum 2 and loopnum 3, frame 3 is at [1, 0].
  return read_block(his, frames, every_row(*his))
      .attr("reshape")(partnum, loopnum, size.height, size.width);
}

py::object memory_map(const HisFile& file) {
  const std::shared_ptr<const OpenedHis> his = file.opened();
  const FrameSize size = frame_size(his->index);
  if (file_encoding(his->index) != Encoding::BITS16) {
    raise_about(PyExc_ValueError, his->path,
                "12-bit frames are packed and cannot be mapped as uint16; read them (f[...]) "
                "instead");
  }
  const py::object np = numpy();
  if (frame_count(*his) == 0) {
    // Without a whole frame there is no pixel offset or stride to map with. An ordinary empty
    // array of the right shape stands in, made read-only to behave like the mapped view.
    py::array empty = np.attr("zeros")(shape_of(*his), "uint16");
    empty.attr("flags").attr("writeable") = false;
    return empty;
  }
  const std::optional<std::int64_t> stride = common_stride(his->index);
  if (!stride) {
    raise_about(PyExc_ValueError, his->path,
                "the frames' comments differ in length, so no one stride steps over their "
                "headers; read them (f[...]) instead");
  }
  const std::optional<FramePlace> first = frame_place(his->index, 0);
  const py::object mapped =
      np.attr("memmap")(path_text(his->path), "uint8", "r", 0, his->index.file_size);
  // Lays the pixels over the mapped bytes: a step of stride goes to the next frame, over the
  // header and comment between, 2 x width to the next row and 2 to the next pixel. "<u2" names the
  // file's little-endian order, whatever the machine's. The array keeps the mapping alive as its
  // base.
  return np.attr("ndarray")(shape_of(*his), np.attr("dtype")("<u2"), mapped, first->pixel_offset,
                            py::make_tuple(*stride, 2 * size.width, 2));
}

// quorvel-info --stats as arrays, element k for frame k.
struct Stats {
  py::array pixels;
  py::array min;
  py::array max;
  py::array mean;
  py::array deviation;
  py::array zeros;
  py::array saturated;
  py::list odd;
  // low, high, median and mad are copied from the spread of the whole sequence's frame means; the
  // arrays above hold one element a frame.
  double low = 0;
  double high = 0;
  double median = 0;
  double mad = 0;
  std::optional<Damage> damage;
};

py::object stats(const HisFile& file, double saturated_share, double far) {
  const std::shared_ptr<const OpenedHis> his = file.opened();
  std::optional<FileStats> found;
  {
    const py::gil_scoped_release released;
    // Opens the path anew and walks it from the start, so it does not use the stream or index of
    // his. The arrays below are therefore sized by the frames this walk found, which can differ
    // from shape[0] if the file has changed since.
    found = file_stats(his->path, {saturated_share, far});
  }
  if (!found) {
    raise_about(PyExc_OSError, his->path, "cannot be read again");
  }
  const auto count = static_cast<py::ssize_t>(found->frames.size());
  py::array_t<std::uint64_t> pixels(count);
  py::array_t<std::uint16_t> min(count);
  py::array_t<std::uint16_t> max(count);
  py::array_t<double> mean(count);
  py::array_t<double> deviation(count);
  py::array_t<std::uint64_t> zeros(count);
  py::array_t<std::uint64_t> saturated(count);
  // A mean of 0 would look like a dark frame, so a frame without values gets NaN in the two
  // floating-point columns; the integer columns have no such value and take the record's numbers
  // as they are.
  const double missing = std::numeric_limits<double>::quiet_NaN();
  for (py::ssize_t k = 0; k < count; ++k) {
    const FrameStats& frame = found->frames[static_cast<std::size_t>(k)];
    const bool values = has_values(frame);
    pixels.mutable_at(k) = frame.pixels;
    min.mutable_at(k) = frame.min;
    max.mutable_at(k) = frame.max;
    mean.mutable_at(k) = values ? frame.mean : missing;
    deviation.mutable_at(k) = values ? frame.deviation : missing;
    zeros.mutable_at(k) = frame.zeros;
    saturated.mutable_at(k) = frame.saturated;
  }
  py::list odd;
  for (const OddFrame& frame : found->sequence.odd) {
    // The walk numbers frames from 1 and Python from 0, so frame number 1 is reported as 0, an
    // index that fits f[k] and the arrays.
    odd.append(py::make_tuple(frame.number - 1, odd_reason_kind(frame.reason)));
  }
  const MeanSpread& spread = found->sequence.spread;
  std::optional<Damage> damage;
  if (found->sequence.damage) {
    damage = damage_at(*found->sequence.damage);
  }
  return py::cast(Stats{pixels, min, max, mean, deviation, zeros, saturated, odd, spread.low,
                        spread.high, spread.median, spread.mad, damage});
}

}  // namespace

namespace {

// Frame k's header as Python sees it.
struct HeaderView {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t type = 0;
  std::int64_t x_offset = 0;
  std::int64_t y_offset = 0;
  std::uint32_t image_count = 0;
  std::int64_t header_offset = 0;
  std::int64_t pixel_offset = 0;
  // Both bytes objects are copies, so a header stays readable after its file is closed.
  py::bytes comment;
  py::bytes raw;
};

HeaderView header_view(const HisFile& file, std::int64_t key) {
  const std::shared_ptr<const OpenedHis> his = file.opened();
  // Resolves a negative k and raises for one that is out of range or damaged, so the read below is
  // asked only for frames the index holds as whole. A failure there means the file itself changed
  // or could not be read.
  const std::uint64_t frame = frame_of_key(*his, key);
  FrameHeader read;
  const SourceStatus status = read_header(*his, frame, read);
  if (status != SourceStatus::OK) {
    raise_read_failure(his->path, status, frame);
  }
  const HIS_Header& header = read.header;
  return {width(header),
          height(header),
          type(header),
          load_le16(header.bytes, his_offset::X_OFFSET),
          load_le16(header.bytes, his_offset::Y_OFFSET),
          image_count(header),
          read.place.header_offset,
          read.place.pixel_offset,
          py::bytes(header.comment.data(), static_cast<std::size_t>(read.place.comment_length)),
          py::bytes(reinterpret_cast<const char*>(header.bytes.data()), header.bytes.size())};
}

const char* encoding_text(const OpenedHis& his) {
  switch (file_encoding(his.index)) {
    case Encoding::BITS12:
      return "12-bit";
    case Encoding::BITS16:
      return "16-bit";
  }
  return "16-bit";
}

// Resolves the name and its usual errors through Python, then opens and indexes the file without
// the GIL. The HisFile returned passes to Python, which owns it from then on.
std::unique_ptr<HisFile> open_file(const py::object& path) {
  // os.fspath and os.stat first: str, bytes and path-like names, and the OSError subclass that
  // Python users expect (FileNotFoundError, PermissionError) with its errno.
  const py::object os = py::module_::import("os");
  // fspath refuses what is no name, such as an integer, with a TypeError; fsdecode then makes str
  // of bytes names, so the calls and messages below have one form to deal with.
  const py::object name = os.attr("fsdecode")(os.attr("fspath")(path));
  const py::object status = os.attr("stat")(name);
  if (py::module_::import("stat").attr("S_ISDIR")(status.attr("st_mode")).cast<bool>()) {
    // stat succeeds on a directory, so the error is made here. Python picks the OSError subclass
    // from errno, and EISDIR gives IsADirectoryError with the name attached.
    errno = EISDIR;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
    throw py::error_already_set();
  }
  auto his = std::make_shared<OpenedHis>();
  // The bytes of the name as the system takes them, whatever their encoding.
  const auto text = os.attr("fsencode")(name).cast<std::string>();
  OpenOutcome outcome = OpenOutcome::OK;
  {
    // The walk over the headers may take long on a big file, so other threads run meanwhile; text
    // and his are C++ data that no other thread knows yet.
    const py::gil_scoped_release released;
    outcome = open_his(text, *his);
  }
  switch (outcome) {
    case OpenOutcome::OK:
      return std::make_unique<HisFile>(std::move(his));
    case OpenOutcome::NOT_HIS:
      raise_instance(
          exceptions().not_his,
          exceptions().not_his(about(text, R"(not a HIS file (it does not start with "IM"))")));
    case OpenOutcome::NOT_A_FILE:
      raise_about(PyExc_OSError, text, "is a pipe or a device, not a regular file");
    case OpenOutcome::NO_MEMORY:
      throw std::bad_alloc();
    case OpenOutcome::CANNOT_OPEN:
      // Python's own open says why (a folder, permissions).
      os.attr("close")(os.attr("open")(name, os.attr("O_RDONLY")));
      [[fallthrough]];
    case OpenOutcome::READ_ERROR:
      raise_about(PyExc_OSError, text, "cannot be read");
  }
  // Reached by no enumerator, as each case returns or throws; it gives the function an end for
  // values outside the enumeration.
  throw py::value_error("unreachable");
}

constexpr const char* MODULE_DOC = R"(HIS image-sequence files as numpy arrays of 16-bit values.

    import quorvel
    with quorvel.open("scan.his") as f:
        frame = f[20]                 # (height, width) uint16
        region = f[20, 100:200, 0:64]  # reads only rows 100 to 199
        every = f[...]                 # (frames, height, width), on every core

12-bit frames are widened exactly as quorvel widens them (an odd pixel count's last pixel keeps
its low 4 bits 0); values are numbers of this machine. Reads release the GIL.)";

constexpr const char* OPEN_DOC = R"(Opens a HIS file and walks its frame headers once.

Returns a HisFile, a context manager. Raises FileNotFoundError (or another OSError) when the file
cannot be opened, NotHisError when it is not a HIS file. A damaged file opens: its whole frames
before the damage are read as usual, f.damage says what follows, and a read that reaches the
damaged frame raises DamagedFileError.)";

constexpr const char* MEMMAP_DOC = R"(A read-only numpy view of the file's pixels, without copying.

Only for 16-bit files whose frames have one size and one comment length: the view steps over the
headers with its strides. Otherwise (12-bit frames, comments of changing length) ValueError.

The view maps the file: it shares the file's fate. Should the file be changed, cut or removed
while the view lives, the view shows the change, or a read of it ends the process with a bus error
(SIGBUS). Copy what must last (numpy.array(view)).)";

}  // namespace

PYBIND11_MODULE(_quorvel, module) {
  module.doc() = MODULE_DOC;
  // PyErr_NewExceptionWithDoc returns a new reference, so it is stolen and not borrowed. Both
  // types derive from ValueError, so code that catches ValueError catches them too. Their names
  // say quorvel and not _quorvel, which is how tracebacks show them.
  exceptions().not_his = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "quorvel.NotHisError", "The file is not a HIS file: empty, or not starting with \"IM\".",
      PyExc_ValueError, nullptr));
  exceptions().damaged = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "quorvel.DamagedFileError",
      "A read reached the damaged frame of a HIS file. Attributes: index (the frame, from 0), "
      "offset (of its first byte in the file), reason (quorvel-info's words), kind "
      "(\"cut_pixels\", \"bad_magic\", ...).",
      PyExc_ValueError, nullptr));
  module.attr("NotHisError") = exceptions().not_his;
  module.attr("DamagedFileError") = exceptions().damaged;

  // Registered ahead of Stats and HisFile, which hand Damage objects out: pybind11 can convert a
  // C++ type only once it is registered.
  py::class_<Damage>(module, "Damage", "What ended the frames before the end of the file.")
      .def_readonly("index", &Damage::index,
                    "The damaged frame, from 0: the whole frames before it.")
      .def_readonly("offset", &Damage::offset, "Its first byte in the file.")
      .def_readonly("kind", &Damage::kind, R"("cut_header", "cut_pixels", "bad_magic", ...)")
      .def_readonly("reason", &Damage::words, "quorvel-info's words for it.")
      .def("__repr__", [](const Damage& damage) {
        return "<Damage frame " + std::to_string(damage.index) + " at offset " +
               std::to_string(damage.offset) + ": " + damage.words + ">";
      });

  py::class_<HeaderView>(module, "FrameHeader", "A frame's header, comment and place in the file.")
      .def_readonly("width", &HeaderView::width)
      .def_readonly("height", &HeaderView::height)
      .def_readonly("type", &HeaderView::type, "2 for 16-bit, 6 for packed 12-bit pixels.")
      .def_readonly("x_offset", &HeaderView::x_offset)
      .def_readonly("y_offset", &HeaderView::y_offset)
      .def_readonly("image_count", &HeaderView::image_count)
      .def_readonly("header_offset", &HeaderView::header_offset,
                    "Byte offset of the frame's 64-byte header in the file.")
      .def_readonly("pixel_offset", &HeaderView::pixel_offset,
                    "Byte offset of the frame's pixel data (after header and comment).")
      .def_readonly("comment", &HeaderView::comment, "The comment's bytes as the file has them.")
      .def_property_readonly(
          "comment_text",
          [](const HeaderView& view) { return view.comment.attr("decode")("latin-1"); },
          "The comment as text, a character for each byte (Latin-1).")
      .def_readonly("raw", &HeaderView::raw, "The 64 header bytes.");

  py::class_<Stats>(module, "Stats",
                    "quorvel-info --stats as arrays: element k is frame k's. mean and deviation "
                    "are NaN for a frame without pixels.")
      .def_readonly("pixels", &Stats::pixels)
      .def_readonly("min", &Stats::min)
      .def_readonly("max", &Stats::max)
      .def_readonly("mean", &Stats::mean)
      .def_readonly("deviation", &Stats::deviation, "The population standard deviation.")
      .def_readonly("zeros", &Stats::zeros)
      .def_readonly("saturated", &Stats::saturated, "Pixels at the encoding's largest value.")
      .def_readonly("odd", &Stats::odd,
                    "The frames that stand out: (frame, reason) with reason \"all_zero\", "
                    "\"saturated\" or \"mean_far\".")
      .def_readonly("low", &Stats::low)
      .def_readonly("high", &Stats::high)
      .def_readonly("median", &Stats::median, "The median of the frame means.")
      .def_readonly("mad", &Stats::mad, "The median absolute deviation of the frame means.")
      .def_readonly("damage", &Stats::damage, "What ended the frames, or None.");

  py::class_<HisFile>(module, "HisFile",
                      "A HIS file's frames as a lazy (frames, height, width) uint16 array.")
      .def("close", &HisFile::close, "Closes the file; reads under way finish first.")
      .def_property_readonly("closed", &HisFile::closed)
      .def("__enter__", [](HisFile& file) -> HisFile& { return file; })
      .def("__exit__", [](HisFile& file, const py::args&) { file.close(); })
      .def("__len__", [](const HisFile& file) { return frame_count(*file.opened()); })
      .def_property_readonly(
          "shape", [](const HisFile& file) { return shape_of(*file.opened()); },
          "(frames, height, width): the whole frames before any damage.")
      .def_property_readonly("dtype", [](const HisFile&) { return py::dtype::of<std::uint16_t>(); })
      .def_property_readonly("ndim", [](const HisFile&) { return 3; })
      .def_property_readonly(
          "encoding", [](const HisFile& file) { return encoding_text(*file.opened()); },
          R"("12-bit" or "16-bit": how the file packs its pixels.)")
      .def_property_readonly(
          "nbytes",
          [](const HisFile& file) {
            const std::shared_ptr<const OpenedHis> his = file.opened();
            const FrameSize size = frame_size(his->index);
            // Two bytes a value for 12-bit files as well, since reads widen them: 10 frames of 100
            // x 200 make 400000. This is the size of f[...], not of the file.
            return frame_count(*his) * static_cast<std::uint64_t>(size.height * size.width) * 2;
          },
          "Bytes of the whole array of values.")
      .def_property_readonly(
          "damage", [](const HisFile& file) { return damage_of(file.opened()->index); },
          "What follows the whole frames when it is not the end of the file, or None.")
      .def_property_readonly("path",
                             [](const HisFile& file) { return path_text(file.opened()->path); })
      .def("header", &header_view, py::arg("k"), "Frame k's header (k < 0 counts from the end).")
      .def("__getitem__", &get_item,
           "numpy indexing: f[k], f[a:b:s], f[[i, j]], f[k, y0:y1, x0:x1] (reads only those "
           "rows), f[...]. Returns new uint16 arrays.")
      .def("asarray", &as_array, py::arg("out") = py::none(),
           "Every whole frame as one (frames, height, width) uint16 array, read on every core; "
           "into out, a C-contiguous uint16 array of that shape, when given.")
      .def(
          "__array__",
          [](const HisFile& file, const py::object& dtype, const py::object&) {
            // Each conversion reads the whole file anew into its own array; astype then converts
            // that when another dtype is asked for.
            py::object values = as_array(file, std::nullopt);
            return dtype.is_none() ? values : values.attr("astype")(dtype);
          },
          py::arg("dtype") = py::none(), py::arg("copy") = py::none())
      .def("hyperstack", &hyperstack, py::arg("partnum"), py::arg("loopnum"),
           "The frames as a (partnum, loopnum, height, width) array, [part - 1, loop - 1] in "
           "quorvel's order, after quorvel's count check: ValueError with quorvel's numbers "
           "(\"120 and 119 are not same\") when partnum x loopnum is not the image_count; "
           "DamagedFileError when the frames it needs reach the damage.")
      .def(
          "_hyperstack_frames",
          [](const HisFile& file, std::int64_t partnum, std::int64_t loopnum) {
            // The pointer that opened() returns lives until the end of the statement, so the
            // record outlasts the call.
            return hyperstack_frames(*file.opened(), partnum, loopnum);
          },
          py::arg("partnum"), py::arg("loopnum"),
          "hyperstack's count check alone: the frames partnum x loopnum, whole or not.")
      .def("_names_its_file", &names_its_file,
           "Whether the file's path still leads to the file it has open.")
      .def("memmap", &memory_map, MEMMAP_DOC)
      .def("stats", &stats, py::arg("saturated_share") = 1.0, py::arg("far") = 5.0,
           "quorvel-info --stats of the file (--saturated-share, --far): per-frame statistics "
           "as arrays and the frames that stand out.")
      .def("__repr__", [](const HisFile& file) -> py::object {
        // Asked first because opened() raises on a closed file, and a repr should still work
        // there.
        if (file.closed()) {
          return py::str("<quorvel.HisFile closed>");
        }
        const std::shared_ptr<const OpenedHis> his = file.opened();
        return py::str("<quorvel.HisFile {} {} {}>")
            .format(path_text(his->path), shape_of(*his), encoding_text(*his));
      });

  module.def("open", &open_file, py::arg("path"), OPEN_DOC);
}
