#include "his/input_stream.hpp"

#include <sys/stat.h>

#include "his/buffer.hpp"
#include "his/his_header.hpp"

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

bool is_directory(std::FILE* stream) {
#ifdef _WIN32
  (void)stream;
  return false;
#else
  struct stat info {};
  const int descriptor = fileno(stream);
  return descriptor >= 0 && fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

}  // namespace

FilePtr open_input(const char* path) {
  FilePtr stream(std::fopen(path, "rb"));
  if (stream && is_directory(stream.get())) {
    stream.reset();
  }
  return stream;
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

bool seek_to(std::FILE* stream, std::int64_t offset) {
  return seek64(stream, offset, SEEK_SET) == 0;
}

bool read_header_bytes(std::FILE* stream, HIS_Header& header) {
  return std::fread(header.bytes.data(), 1, header.bytes.size(), stream) == header.bytes.size();
}

CommentRead read_comment(std::FILE* stream, HIS_Header& header) {
  const auto length = static_cast<std::size_t>(comment_length(header));
  if (!try_resize(header.comment, static_cast<std::int64_t>(length) + 1)) {
    return CommentRead::NO_MEMORY;
  }
  if (std::fread(header.comment.data(), 1, length, stream) != length) {
    header.comment = {};
    return CommentRead::SHORT;
  }
  header.comment[length] = '\0';
  return CommentRead::OK;
}
