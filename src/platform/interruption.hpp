// Interruptions of a run: Ctrl-C, Ctrl-Break, a closed console window or terminal, a request to
// terminate, and (on POSIX) the reader of standard output going away.
#pragma once

// From here on an interruption does not end the process at once: it is recorded, so that the run
// stops between images. A second interruption by the user (any but a closed pipe) ends the process
// at once. Signals that the process was started to ignore stay ignored. Called before the run
// starts threads of its own (they inherit what this sets up); calls after the first change
// nothing. Whatever ends the process at once removes the files written beside their names
// (temporary_files) first.
void catch_interruptions();

// For a program that has nothing to finish: from here on an interruption ends the process at once,
// with the status it would have by default, but only once the files written beside their names
// (temporary_files) are removed. A closed pipe keeps its default action. Called before the program
// starts threads of its own; calls after the first, or after catch_interruptions, change nothing.
void end_at_first_interruption();

// A write to standard output failed with EPIPE: its reader has gone, which interrupts the run as
// SIGPIPE (POSIX, unless the process was started to ignore SIGPIPE).
void note_closed_pipe();

// Whether an interruption has been taken since catch_interruptions: cheap enough for every frame.
[[nodiscard]] bool interrupted();

// Whether an interruption has arrived, counting a signal sent but not yet taken (a system call):
// for the end of a run, which may come before the signal is taken.
[[nodiscard]] bool interruption_arrived();

// Flushes standard output and standard error and ends the process as the platform reports the
// first interruption: on POSIX by that signal with its default action, on Windows with the status
// of a console program ended by Ctrl-C (0xC000013A).
[[noreturn]] void end_as_interrupted();
