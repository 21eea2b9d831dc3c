// What a companion program says about its run. Every message starts with "PROGRAM: ", so that a
// script reading the standard error of several programs can tell whose line it is; quorvel's own
// lines carry no name and are said by its driver.
#pragma once

#include <string>

#include "platform/console_text.hpp"

inline constexpr const char* INFO_PROGRAM = "quorvel-info";
inline constexpr const char* CONVERT_PROGRAM = "quorvel-convert";

// "PROGRAM: " and the printf-formatted text, for a message kept to be printed later, in its turn.
[[nodiscard]] std::string program_message(const char* program, const char* format, ...)
    QUORVEL_PRINTF_FORMAT(2, 3);

// The same message printed at once on standard error, as every line with a file name in it.
void print_program_message(const char* program, const char* format, ...)
    QUORVEL_PRINTF_FORMAT(2, 3);
