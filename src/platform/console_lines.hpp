// Console messages kept for later, so that work done out of turn is reported in turn.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_text.hpp"

// Text for standard output and standard error in the order it was made. The readers and the writer
// leave their messages here instead of printing them: a frame may be read ahead of the images
// still being written, and an image written on another thread, while what the console shows must
// come in the order of the frames, and only up to the first failure.
class ConsoleLines {
 public:
  // Appends printf-formatted text for stream (stdout or stderr).
  void add(std::FILE* stream, const char* format, ...) QUORVEL_PRINTF_FORMAT(3, 4);

  // Prints the text on its streams in the order it came, as print_console_text prints a line with
  // a name in it, and forgets it.
  void print();

  [[nodiscard]] bool empty() const { return lines_.empty(); }

 private:
  struct Line {
    std::FILE* stream;
    std::string text;
  };
  std::vector<Line> lines_;
};
