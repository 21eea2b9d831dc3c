// The split run: every frame of the file into its own image.
#pragma once

#include <cstdint>

#include "his/his_header.hpp"

// Reopens path and writes frame k to loop k mod loopnum + 1, part k / loopnum + 1, printing each
// image's name and a carriage return, then "\ndone.\n". header is the first frame's header as the
// probe read it. Up to `threads` threads (see run_policy) take turns at reading the next frame,
// in file order, and each writes the image of the frame it read; with one, each frame is read and
// written before the next. Whatever the number of threads, the console shows the same, in the
// order of the frames, and after a failure the images of the frames before it are complete and no
// image of a later frame remains. Returns the exit status: 0, EXIT_FAILED after the failing step's
// message, or EXIT_CANNOT_REOPEN.
[[nodiscard]] int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum,
                            const HIS_Header& header, unsigned threads);
