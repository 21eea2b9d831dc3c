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
#include <string>
#include <vector>

#include "his/his_header.hpp"
#include "layout/split_layout.hpp"

namespace {

bool read_all(int descriptor, std::array<iovec, 3>& parts, int count) {
  std::size_t wanted = 0;
  for (int i = 0; i < count; ++i) {
    wanted += parts[static_cast<std::size_t>(i)].iov_len;
  }
  return readv(descriptor, parts.data(), count) == static_cast<ssize_t>(wanted);
}

bool write_image(const std::string& name, const std::vector<std::uint8_t>& image) {
  const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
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
  const auto partnum = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto loopnum = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const int in = open(argv[1], O_RDONLY);
  HIS_Header header;
  if (in < 0 ||
      read(in, header.bytes.data(), HIS_HEADER_SIZE) != static_cast<ssize_t>(HIS_HEADER_SIZE)) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> comment;
  std::vector<std::uint8_t> image;
  for (std::uint32_t part = 1; part <= partnum; ++part) {
    for (std::uint32_t loop = 1; loop <= loopnum; ++loop) {
      const FrameShape shape = frame_shape(header);
      comment.resize(static_cast<std::size_t>(comment_length(header)));
      const auto pixels = static_cast<std::size_t>(pixel_count(shape));
      const auto data_bytes =
          static_cast<std::size_t>(read_units(shape) * read_unit_bytes(shape.type));
      image.resize(HIS_HEADER_SIZE + pixels * 2);
      std::array<iovec, 3> parts{{{comment.data(), comment.size()},
                                  {image.data() + HIS_HEADER_SIZE, data_bytes},
                                  {header.bytes.data(), HIS_HEADER_SIZE}}};
      const bool last = part == partnum && loop == loopnum;
      if (!read_all(in, parts, last ? 2 : 3)) {
        std::fputs("copy_floor: short frame\n", stderr);
        return 1;
      }
      const std::string name = make_img_name(loop, part, partnum);
      if (!write_image(name, image)) {
        std::perror(name.c_str());
        return 1;
      }
    }
  }
  close(in);
  return 0;
}
