// The floor that bench/convert.sh times a stack against: it reads a file from start to end and
// writes BYTES bytes into another, both in 1 MiB calls from one thread, touching nothing: the
// reading and writing that any conversion of the same bytes has to do. Linux only, like the
// scripts that run it.
// Usage: stream_floor IN OUT BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: stream_floor IN OUT BYTES\n", stderr);
    return 2;
  }
  const std::uint64_t bytes = std::stoull(argv[3]);
  const int in = open(argv[1], O_RDONLY);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) {
    std::perror("stream_floor");
    return 1;
  }
  constexpr std::size_t PIECE = std::size_t{1} << 20U;
  std::vector<char> buffer(PIECE);
  bool input_left = true;
  for (std::uint64_t written = 0; written < bytes || input_left;) {
    if (input_left) {
      input_left = read(in, buffer.data(), PIECE) > 0;
    }
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, bytes - written));
    if (piece > 0 && write(out, buffer.data(), piece) != static_cast<ssize_t>(piece)) {
      std::perror("stream_floor");
      return 1;
    }
    written += piece;
  }
  return close(out) == 0 && close(in) == 0 ? 0 : 1;
}
