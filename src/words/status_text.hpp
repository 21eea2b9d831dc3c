// What a status of the file says: quorvel's console lines, letter for letter as scripts read them,
// and quorvel-info's words, from one table.
#pragma once

#include <cstdint>
#include <string>

#include "his/frame_walk.hpp"
#include "his/his_header.hpp"
#include "image/image_writer.hpp"
#include "platform/console_lines.hpp"

// quorvel's lines for a failed open of the input (path as the user gave it), probe of the first
// frame or read of a frame, added to lines on their streams.
void add_fault_lines(ConsoleLines& lines, const FrameFault& fault, const char* path);

// quorvel's lines for an image whose write failed (log.fault not NONE), named as it was written;
// loop_index is the frame's loop number less one.
void add_image_fault_lines(ConsoleLines& lines, const WriteLog& log, const std::string& name,
                           std::uint32_t loop_index);

// The line of an input that is a pipe, FIFO or device, on standard error, after `before`: nothing
// in quorvel's, "PROGRAM: " in a companion program's.
void add_not_a_file_line(ConsoleLines& lines, const char* before, const char* path);

// What is wrong with a header field, after "frame N ": "has a negative width (-3)", "has pixel
// type 3; only 2 (16-bit) and 6 (12-bit) are read", "has height 5 where the first frame has 4";
// for NEGATIVE_FIELD, UNKNOWN_TYPE and SHAPE_CHANGE.
[[nodiscard]] std::string field_words(FrameStatus status, const FieldValue& field);

// A short name for a status, for JSON and scripts: "whole", "cut_pixels", ...
[[nodiscard]] const char* status_kind(FrameStatus status);

// What is wrong at a frame of the walk, in words: "cut in its pixel data: 52 of its 136 bytes
// missing".
[[nodiscard]] std::string describe_status(const WalkedFrame& frame);

// "12-bit packed", "16-bit", or "unknown" for any other type.
[[nodiscard]] const char* encoding_name(std::int16_t frame_type);
