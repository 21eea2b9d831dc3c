// What may stand where quorvel-convert writes: never the input, and without --force no existing
// file that is not a TIFF (a HIS file, notes, a picture given as OUT by mistake).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "layout/input_guard.hpp"
#include "platform/output_file.hpp"

struct OutputPolicy {
  bool force = false;       // an existing file that is not a TIFF may be replaced
  bool no_clobber = false;  // nothing that exists may be replaced
};

// Whether the name ends in .tif or .tiff, in any case.
[[nodiscard]] bool has_tiff_extension(const std::string& name);

// Checks the stack's name before anything is written. Returns CONVERT_DONE, or CONVERT_FAILED
// having said on standard error why it is left alone: it is the input (file, of identity input),
// it exists and --no-clobber says so, it is no TIFF and there is no --force, or it is a pipe or
// FIFO, where a TIFF cannot be written.
[[nodiscard]] int check_stack_output(const std::string& name, const std::string& file,
                                     const std::optional<FileIdentity>& input, OutputPolicy policy);

// check_stack_output for every file that --each writes: the loop folders are listed, so that
// only the names that exist are looked at.
[[nodiscard]] int check_each_outputs(const RunNames& names, const std::string& file,
                                     const std::optional<FileIdentity>& input, OutputPolicy policy);

// Why a stream opened on the output itself (a device) cannot take a TIFF, which libtiff finishes by
// seeking back to its start; nullopt when it can.
[[nodiscard]] std::optional<std::string> cannot_seek(std::FILE* stream);
