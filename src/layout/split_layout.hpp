// Where a split puts each frame: the loop and part of a frame, the names of its image and loop
// folder, and the counts of the command line that decide them.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// Converts a count argument: leading white space, one optional sign, decimal digits up to the
// first other character. No digits give 0; values beyond the signed 32-bit range are clamped.
[[nodiscard]] std::int32_t parse_count(const char* text);

// The loop and part of an image, both counting from 1.
struct ImagePlace {
  std::uint32_t loop;
  std::uint32_t part;
};

// Frame k (from 0) goes to loop k mod loopnum + 1 of part k / loopnum + 1; loopnum is not 0.
[[nodiscard]] constexpr ImagePlace image_place(std::uint64_t frame_index, std::uint32_t loopnum) {
  return {static_cast<std::uint32_t>(frame_index % loopnum + 1),
          static_cast<std::uint32_t>(frame_index / loopnum + 1)};
}

// Digits given to the part number: as many as partnum has, one to seven.
[[nodiscard]] int name_digits(std::uint32_t partnum);

// "LLL/raw/aP.img": the loop number in at least three digits, the part number zero-padded to
// name_digits(partnum), with the platform's separator.
[[nodiscard]] std::string make_img_name(std::uint32_t loop_number, std::uint32_t part_number,
                                        std::uint32_t partnum);

// "LLL/raw/aP.tif": the TIFF that quorvel-convert writes in the place of make_img_name's image.
[[nodiscard]] std::string make_tif_name(std::uint32_t loop_number, std::uint32_t part_number,
                                        std::uint32_t partnum);

// "LLL/raw": the folder of the loop's images, with the platform's separator.
[[nodiscard]] std::string loop_folder_name(std::uint32_t loop_number);
