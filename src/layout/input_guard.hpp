// Keeping a run from writing over its own input: which of the names a run writes in the loop
// folders, LLL/raw/aP.img or .tif, is the input file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/output_file.hpp"

// The files a run writes: those of `count` frames of PARTNUM x LOOPNUM from frame `first` on (from
// 0), `taken` frames out of every `period` (a block of loops out of each part: `taken` of LOOPNUM;
// or every frame: 1 of 1), named with the extension ("img" or "tif").
struct RunNames {
  std::uint32_t partnum = 0;
  std::uint32_t loopnum = 0;  // not 0
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::string_view extension;
  std::uint64_t period = 1;  // not 0
  std::uint64_t taken = 1;   // not 0, at most period
};

// The frame (from 0) whose file the entry `name` of the loop's folder is, when it is one the run
// writes; nullopt for any other name. Windows names differ in case only name the same file.
[[nodiscard]] std::optional<std::uint64_t> frame_of_entry(const RunNames& names,
                                                          std::uint32_t loop_number,
                                                          std::string_view name);

// The loop folders the run writes into, each once, by loop number from 1 ("LLL/raw").
[[nodiscard]] std::uint64_t loop_folders_written(const RunNames& names);
[[nodiscard]] std::uint32_t nth_loop_written(const RunNames& names, std::uint64_t nth);

// The first of the names the run writes that is the file, however reached (a link, another path);
// nullopt when none is. Only the names that exist are looked at, by a listing of each loop folder.
[[nodiscard]] std::optional<std::string> name_written_over(const RunNames& names,
                                                           const FileIdentity& file);
