/*
 * Opens and walks a program's input, turning a failure into a printed line and a null or empty
 * result. The stream from open_his_input is what start_his_walk takes. The overwrite check needs
 * only an identity, and has to run before the output is opened for writing if its "nothing
 * written" is to hold.
 */
#include "companion/input.hpp"

#include "companion/program_message.hpp"
#include "his/input_stream.hpp"
#include "platform/console_lines.hpp"
#include "platform/console_text.hpp"
#include "words/status_text.hpp"

FilePtr open_his_input(const char* program, const std::string& file) {
  // Looked at only when the stream is null; WHOLE is just a start that does not match the case
  // tested below.
  FrameStatus failure = FrameStatus::WHOLE;
  FilePtr stream = open_input(file.c_str(), failure);
  if (!stream) {
    if (failure == FrameStatus::NOT_A_FILE) {
      ConsoleLines lines;
      add_not_a_file_line(lines, (std::string(program) + ": ").c_str(), file.c_str());
      lines.print();
    }
    print_program_message(program, "cannot open %s\n", file.c_str());
  }
  return stream;
}

std::optional<FrameWalk> start_his_walk(const char* program, const std::string& file,
                                        std::FILE* stream) {
  std::optional<FrameWalk> walk = start_walk(stream);
  if (!walk) {
    print_program_message(program, "cannot read %s: its length is unknown (a pipe?)\n",
                          file.c_str());
  }
  return walk;
}

void print_input_written_over(const char* program, const std::string& out,
                              const std::string& file) {
  print_program_message(program, "%s is the input file %s: nothing written\n", out.c_str(),
                        file.c_str());
}

bool input_written_over(const char* program, const std::string& file,
                        const std::optional<FileIdentity>& input, const std::string& out) {
  // The empty test comes first, so *input is not read without a value; with no identity to
  // compare, the program goes on.
  if (!input || !names_file(out, *input)) {
    return false;
  }
  print_input_written_over(program, out, file);
  return true;
}
