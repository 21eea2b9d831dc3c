// The floor that bench/run.sh times quorvel against: it reads every frame of a HIS file and writes
// as many bytes as quorvel would, to the same names, without decoding anything. Each frame costs
// one readv() (its comment, its pixel data and the next frame's header) and each image one write()
// of a reused buffer. Linux only, like run.sh.
// Usage: copy_floor HISFILE PARTNUM LOOPNUM
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t HEADER_SIZE = 64;

using Header = std::array<std::uint8_t, HEADER_SIZE>;

std::size_t field(const Header& header, std::size_t offset) {
  return static_cast<std::size_t>(header[offset] | header[offset + 1] << 8U);
}

int digits_of(unsigned long partnum) {
  int digits = 1;
  for (unsigned long limit = 10; digits < 7 && partnum >= limit; limit *= 10) {
    ++digits;
  }
  return digits;
}

bool read_all(int descriptor, std::array<iovec, 3>& parts, int count) {
  std::size_t wanted = 0;
  for (int i = 0; i < count; ++i) {
    wanted += parts[static_cast<std::size_t>(i)].iov_len;
  }
  return readv(descriptor, parts.data(), count) == static_cast<ssize_t>(wanted);
}

bool write_image(const char* name, const std::vector<std::uint8_t>& image) {
  const int descriptor = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (descriptor < 0) {
    return false;
  }
  const bool written =
      write(descriptor, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  return close(descriptor) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: copy_floor HISFILE PARTNUM LOOPNUM\n", stderr);
    return 2;
  }
  const unsigned long partnum = std::strtoul(argv[2], nullptr, 10);
  const unsigned long loopnum = std::strtoul(argv[3], nullptr, 10);
  const int in = open(argv[1], O_RDONLY);
  Header header{};
  if (in < 0 || read(in, header.data(), HEADER_SIZE) != static_cast<ssize_t>(HEADER_SIZE)) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> comment;
  std::vector<std::uint8_t> image;
  const int digits = digits_of(partnum);
  for (unsigned long part = 1; part <= partnum; ++part) {
    for (unsigned long loop = 1; loop <= loopnum; ++loop) {
      comment.resize(field(header, 2));
      const std::size_t pixels = field(header, 4) * field(header, 6);
      const std::size_t data_bytes = field(header, 12) == 6 ? pixels * 3 / 2 : pixels * 2;
      image.resize(HEADER_SIZE + pixels * 2);
      std::array<iovec, 3> parts{{{comment.data(), comment.size()},
                                  {image.data() + HEADER_SIZE, data_bytes},
                                  {header.data(), HEADER_SIZE}}};
      const bool last = part == partnum && loop == loopnum;
      if (!read_all(in, parts, last ? 2 : 3)) {
        std::fputs("copy_floor: short frame\n", stderr);
        return 1;
      }
      std::array<char, 48> name{};
      std::snprintf(name.data(), name.size(), "%03lu/raw/a%0*lu.img", loop, digits, part);
      if (!write_image(name.data(), image)) {
        std::perror(name.data());
        return 1;
      }
    }
  }
  close(in);
  return 0;
}
