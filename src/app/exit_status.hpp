// quorvel's exit statuses, which scripts rely on; a shell sees -1 as 255 and -10 as 246.
#pragma once

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_COUNT_MISMATCH = 1;
inline constexpr int EXIT_FAILED = -1;
inline constexpr int EXIT_CANNOT_REOPEN = -10;
// Never a status the process ends with: the run was interrupted, and the process ends as the
// platform reports the interruption (end_as_interrupted).
inline constexpr int EXIT_INTERRUPTED = -2;
