// Words and escapes for what quorvel-info reports, shared by its text and JSON output.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "his/frame_walk.hpp"
#include "words/status_text.hpp"

// "frame 121 at offset 87360: " followed by describe_status.
[[nodiscard]] std::string describe_frame(const WalkedFrame& frame);

// Comment bytes as printable ASCII: a backslash and a double quote get a backslash before them,
// any byte outside 0x20 to 0x7E is written as \xNN.
[[nodiscard]] std::string escape_comment(std::span<const char> bytes);

// Comment bytes as UTF-8 text, each byte becoming the character of the same code (U+0000 to
// U+00FF, Latin-1): valid whatever the bytes, and the exact bytes come back by encoding the text
// as Latin-1.
[[nodiscard]] std::string latin1_to_utf8(std::span<const char> bytes);

// Appends "NAME:" padded to a column, the value and a line end: the layout of the summary and the
// plan.
void add_field(std::string& text, const char* name, const std::string& value);
