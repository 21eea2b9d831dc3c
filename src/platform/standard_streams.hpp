// A program's standard streams as a whole: whether output shows at once, and whether it arrived.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// True when the stream is a terminal (or a console): a person watches it.
[[nodiscard]] bool is_terminal(std::FILE* stream);

// True when standard output is a terminal: progress names then have to show at once, although
// they end in a carriage return and not a line feed.
[[nodiscard]] bool stdout_is_terminal();

// Called first: a standard stream that the caller closed is opened on the null device, so that no
// file the tool opens later takes its place and has console lines written into it. Returns whether
// standard output was closed: its lines are lost, which counts as a failed write.
[[nodiscard]] bool take_closed_standard_streams();

// Flushes standard output at the end of a run; false when that or an earlier write to it failed (a
// full disk, a pipe whose reader has gone where SIGPIPE is ignored) or it was closed: the lines a
// script reads are lost, which each program reports in its own words.
[[nodiscard]] bool standard_output_reached(bool output_was_closed);

// A companion program's whole run between the checks of its standard streams: closed streams are
// taken over first, and standard output is checked at the end. Returns run's status, or `failed`
// when standard output did not get its lines, having said "PROGRAM: cannot write to standard
// output" on standard error.
[[nodiscard]] int run_with_standard_streams(
    const char* program, int failed, const std::function<int(const std::vector<std::string>&)>& run,
    const std::vector<std::string>& arguments);
