#include "his/head_probe.hpp"

#include <cstdio>

#include "his/input_stream.hpp"
#include "platform/console_text.hpp"

HeadResult read_his_head(const char* path, HIS_Header& header) {
  const FilePtr stream = open_input(path);
  if (!stream) {
    print_path_line(stdout, "can not open ", path, " for input\n");
    return HEAD_CANNOT_OPEN;
  }
  if (!read_header_bytes(stream.get(), header)) {
    std::fputs("EOF in input file (header)\n", stderr);
    return HEAD_SHORT_HEADER;
  }
  if (!has_his_magic(header)) {
    std::fputs("This is not HIS image file.\n", stderr);
    return HEAD_NOT_HIS;
  }
  ConsoleLines messages;
  if (reject_negative_field(header, 1, messages)) {
    messages.print();
    return HEAD_NEGATIVE_FIELD;
  }
  switch (read_comment(stream.get(), header)) {
    case CommentRead::OK:
      return HEAD_OK;
    case CommentRead::NO_MEMORY:
      std::fputs("Connot allocate memory (HIS_Header.comment)\n", stderr);
      return HEAD_NO_MEMORY;
    case CommentRead::SHORT:
      std::fputs("EOF found (comment)\n", stderr);
      return HEAD_SHORT_COMMENT;
  }
  return HEAD_SHORT_COMMENT;
}
