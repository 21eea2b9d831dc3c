// quorvel-info's --png and --sheet.
#pragma once

#include <cstdint>
#include <string>

#include "his/frame_walk.hpp"

// Writes frame frame_number (from 1) of the walk's file as a stretched PNG and says so on
// standard output. Returns INFO_CLEAN, or INFO_FAILED after saying on standard error why nothing
// was written.
[[nodiscard]] int write_frame_png(FrameWalk& walk, const std::string& file,
                                  std::uint64_t frame_number, const std::string& out);

// Writes a contact sheet of the first max_frames frames of the walk's file and prints its legend
// on standard output; each frame that cannot be read leaves an empty tile and a line on standard
// error. Returns INFO_CLEAN, INFO_FOUND when a tile stayed empty, or INFO_FAILED when no sheet was
// written.
[[nodiscard]] int write_contact_sheet(FrameWalk& walk, const std::string& file, int max_frames,
                                      const std::string& out);
