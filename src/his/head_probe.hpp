// Checking the first frame of a HIS file before anything is written.
#pragma once

#include <cstdio>

#include "his/his_header.hpp"

// Result of read_his_head: 0 or a negative code, printed by the caller.
enum HeadResult : int {
  HEAD_OK = 0,
  HEAD_SHORT_HEADER = -1,
  HEAD_CANNOT_OPEN = -20,
  HEAD_NOT_HIS = -21,
  HEAD_NO_MEMORY = -22,
  HEAD_SHORT_COMMENT = -23,
  HEAD_NEGATIVE_FIELD = -24,
};

// Opens path, reads the first frame's header and comment into header (the comment zero-terminated
// at index comment_length) and closes the file again. On failure it returns a negative code and
// says in fault what stopped it (a status for which stops_probe holds), for the caller to print;
// nothing stays allocated.
[[nodiscard]] HeadResult read_his_head(const char* path, HIS_Header& header, FrameFault& fault);

// The same probe over a stream at the file's first byte, which stays open: a file read from memory
// or already opened by the caller.
[[nodiscard]] HeadResult read_his_head(std::FILE* stream, HIS_Header& header, FrameFault& fault);
