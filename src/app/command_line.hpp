// The command line and the check of the file's first frame against it.
#pragma once

// The whole tool: checks the arguments and the file's first frame, then splits the file. argv
// holds argc entries, the program name first. Returns the exit status.
[[nodiscard]] int run_quorvel(int argc, const char* const* argv);
