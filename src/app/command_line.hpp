// The command line and the check of the file's first frame against it.
#pragma once

#include <cstdint>

// Exit statuses returned from the entry; a shell sees -1 as 255 and -10 as 246.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_COUNT_MISMATCH = 1;
inline constexpr int EXIT_FAILED = -1;
inline constexpr int EXIT_CANNOT_REOPEN = -10;
// Never a status the process ends with: the run was interrupted, and the process ends as the
// platform reports the interruption (end_as_interrupted).
inline constexpr int EXIT_INTERRUPTED = -2;

// Converts a count argument: leading white space, one optional sign, decimal digits up to the
// first other character. No digits give 0; values beyond the signed 32-bit range are clamped.
[[nodiscard]] std::int32_t parse_count(const char* text);

// The whole tool: checks the arguments and the file's first frame, then splits the file. argv
// holds argc entries, the program name first. Returns the exit status.
[[nodiscard]] int run_quorvel(int argc, const char* const* argv);
