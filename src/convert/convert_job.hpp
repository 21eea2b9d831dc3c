// What a conversion does, as the command line and the survey of the file decided it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/tiff_file.hpp"
#include "his/his_header.hpp"

// Exit statuses, as quorvel-info's.
inline constexpr int CONVERT_DONE = 0;    // every frame asked for was converted
inline constexpr int CONVERT_FOUND = 1;   // damage or a count mismatch: not every frame converted
inline constexpr int CONVERT_FAILED = 2;  // a usage error, or the file or an output cannot be used

struct ConvertJob {
  std::FILE* input = nullptr;  // the HIS file, open
  std::string file;            // its name, for messages
  std::uint64_t first = 1;     // the first frame converted, from 1
  std::uint64_t count = 0;     // frames converted, all of them whole
  FrameShape shape{};          // of every frame
  Compression compression = Compression::NONE;
  bool bigtiff = false;  // a stack as BigTIFF, whatever its size
};

// Why a TIFF could not be written: the system's words for errno, or libtiff's when the system
// reported nothing.
[[nodiscard]] std::string write_failure_text(int error);

// Says on standard error that the frames of the file have no pixels, which no TIFF page can hold.
void print_no_pixels(const std::string& file, const FrameShape& shape);

// "quorvel-convert: cannot read FILE at offset N", on standard error.
void print_read_failure(const ConvertJob& job, std::int64_t offset);
