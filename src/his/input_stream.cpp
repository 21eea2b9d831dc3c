#include "his/input_stream.hpp"

#include <sys/stat.h>

#ifdef _WIN32
#include "platform/utf8.hpp"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/buffer.hpp"

namespace {

#ifdef _WIN32
std::int64_t tell64(std::FILE* stream) {
  return _ftelli64(stream);
}
int seek64(std::FILE* stream, std::int64_t offset, int origin) {
  return _fseeki64(stream, offset, origin);
}
#else
std::int64_t tell64(std::FILE* stream) {
  return ftello(stream);
}
int seek64(std::FILE* stream, std::int64_t offset, int origin) {
  return fseeko(stream, offset, origin);
}
#endif

// What a name opened for reading turned out to be. Only a regular file can be read from its start
// a second time (the split reopens what the probe has read) and measured.
enum class InputKind { REGULAR, DIRECTORY, STREAM };

InputKind input_kind(unsigned mode) {
  if (S_ISREG(mode)) {
    return InputKind::REGULAR;
  }
  return S_ISDIR(mode) ? InputKind::DIRECTORY : InputKind::STREAM;
}

#ifdef _WIN32

// A directory cannot be opened this way; a device (NUL, CON, a port) or a pipe can.
FilePtr open_read_only(const char* path, InputKind& kind) {
  FilePtr stream(_wfopen(wide_from_utf8(path).c_str(), L"rb"));
  struct _stat64 info {};
  if (!stream || _fstat64(_fileno(stream.get()), &info) != 0) {
    return nullptr;
  }
  kind = input_kind(info.st_mode);
  return stream;
}

#else

// The open does not wait for a FIFO's writer, which may never come: the FIFO is refused right
// after, like any other stream.
FilePtr open_read_only(const char* path, InputKind& kind) {
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return nullptr;
  }
  struct stat info {};
  const int flags = fcntl(descriptor, F_GETFL);
  FilePtr stream;
  if (fstat(descriptor, &info) == 0 && flags != -1 &&
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    stream.reset(fdopen(descriptor, "rb"));
  }
  if (!stream) {
    close(descriptor);
    return nullptr;
  }
  kind = input_kind(info.st_mode);
  return stream;
}

#endif

}  // namespace

FilePtr open_input(const char* path, FrameStatus& failure) {
  InputKind kind = InputKind::REGULAR;
  FilePtr stream = open_read_only(path, kind);
  failure = FrameStatus::CANNOT_OPEN;
  switch (kind) {
    case InputKind::REGULAR:
      return stream;
    case InputKind::DIRECTORY:
      return nullptr;
    case InputKind::STREAM:
      failure = FrameStatus::NOT_A_FILE;
      return nullptr;
  }
  return nullptr;
}

std::optional<std::int64_t> bytes_left(std::FILE* stream) {
  const std::int64_t here = tell64(stream);
  if (here < 0 || seek64(stream, 0, SEEK_END) != 0) {
    return std::nullopt;
  }
  const std::int64_t end = tell64(stream);
  if (seek64(stream, here, SEEK_SET) != 0 || end < here) {
    return std::nullopt;
  }
  return end - here;
}

std::int64_t stream_position(std::FILE* stream) {
  return tell64(stream);
}

bool seek_to(std::FILE* stream, std::int64_t offset) {
  return seek64(stream, offset, SEEK_SET) == 0;
}

bool read_header_bytes(std::FILE* stream, HIS_Header& header) {
  return std::fread(header.bytes.data(), 1, header.bytes.size(), stream) == header.bytes.size();
}

FrameStatus read_comment(std::FILE* stream, HIS_Header& header) {
  const auto length = static_cast<std::size_t>(comment_length(header));
  if (!try_resize(header.comment, static_cast<std::int64_t>(length) + 1)) {
    return FrameStatus::NO_MEMORY;
  }
  if (std::fread(header.comment.data(), 1, length, stream) != length) {
    header.comment = {};
    return FrameStatus::CUT_COMMENT;
  }
  header.comment[length] = '\0';
  return FrameStatus::WHOLE;
}
