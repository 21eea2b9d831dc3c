// The split run: every frame of the file into its own image.
#pragma once

#include <cstdint>

#include "his/his_header.hpp"

// Reopens path and writes frame k to loop k mod loopnum + 1, part k / loopnum + 1, printing each
// image's name and a carriage return, then "\ndone.\n". header holds the first frame's header as
// the probe read it; it is reused for every frame. Returns the exit status: 0, EXIT_FAILED after
// the failing step's message, or EXIT_CANNOT_REOPEN.
[[nodiscard]] int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum,
                            HIS_Header& header);
