// The HIS file of a companion program, opened and walked with the program's messages.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "his/frame_walk.hpp"
#include "platform/file_ptr.hpp"
#include "platform/output_file.hpp"

// Opens the file for reading; null when it cannot be opened, having said so on standard error as
// "PROGRAM: cannot open FILE" (after "PROGRAM: FILE is a pipe or a device, ..." for such a file).
[[nodiscard]] FilePtr open_his_input(const char* program, const std::string& file);

// A walk over the stream from its start; nullopt when the stream cannot tell its length, having
// said "PROGRAM: cannot read FILE: its length is unknown (a pipe?)".
[[nodiscard]] std::optional<FrameWalk> start_his_walk(const char* program, const std::string& file,
                                                      std::FILE* stream);

// Says on standard error "PROGRAM: OUT is the input file FILE: nothing written".
void print_input_written_over(const char* program, const std::string& out, const std::string& file);

// Whether `out` is the input file of identity `input` (identity_of_stream), however reached (the
// same path, another one, a symbolic or a hard link), having said so as "PROGRAM: OUT is the input
// file FILE: nothing written".
[[nodiscard]] bool input_written_over(const char* program, const std::string& file,
                                      const std::optional<FileIdentity>& input,
                                      const std::string& out);
