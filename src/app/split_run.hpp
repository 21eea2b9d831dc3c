// The split run: every frame of the file into its own image.
#pragma once

#include <cstdint>

#include "his/his_header.hpp"

// The threads that write images for a machine of `cores` usable cores: none (the frames are read
// and written on one thread) for a single core, else one per core up to a few.
[[nodiscard]] unsigned split_workers(unsigned cores);

// Reopens path and writes frame k to loop k mod loopnum + 1, part k / loopnum + 1, printing each
// image's name and a carriage return, then "\ndone.\n". header holds the first frame's header as
// the probe read it; it is reused for every frame. Frames are read in file order on the calling
// thread; up to `workers` threads write the images (none: the calling thread writes each image
// before it reads the next frame). Whatever the number of workers, the console shows the same,
// and after a failure the images of the frames before it are complete and no image of a later
// frame remains. Returns the exit status: 0, EXIT_FAILED after the failing step's message, or
// EXIT_CANNOT_REOPEN.
[[nodiscard]] int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum,
                            HIS_Header& header, unsigned workers);
