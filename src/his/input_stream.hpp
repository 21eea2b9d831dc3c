// Opening and measuring the HIS input stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "his/his_header.hpp"
#include "platform/file_ptr.hpp"

// Opens path (UTF-8 on Windows) for reading in binary mode. Returns null when it cannot be opened
// or is no regular file, with failure CANNOT_OPEN or NOT_A_FILE. A directory counts as a file that
// cannot be opened, as it does on Windows (glibc opens one and fails only at the first read). A
// pipe, FIFO or device cannot be read twice from its start nor measured, and the open of a FIFO
// does not wait for a writer.
[[nodiscard]] FilePtr open_input(const char* path, FrameStatus& failure);

// Bytes from the stream's position to its end, or nullopt for a stream that cannot seek (a pipe).
[[nodiscard]] std::optional<std::int64_t> bytes_left(std::FILE* stream);

// The stream's position in bytes from its start (64-bit on every build); -1 when it cannot tell.
[[nodiscard]] std::int64_t stream_position(std::FILE* stream);

// Moves the stream to offset bytes from its start (64-bit on every build); false when it cannot.
[[nodiscard]] bool seek_to(std::FILE* stream, std::int64_t offset);

// Reads the 64 header bytes; returns false when fewer arrive.
[[nodiscard]] bool read_header_bytes(std::FILE* stream, HIS_Header& header);

// Reads comment_length (non-negative) comment bytes into a fresh buffer, zero-terminated: WHOLE,
// NO_MEMORY, or CUT_COMMENT after a short read, which releases the buffer again.
[[nodiscard]] FrameStatus read_comment(std::FILE* stream, HIS_Header& header);
