// How a read of the frame source ended.
#pragma once

#include <cstdint>

// What the source's functions return: OK, or why nothing (or not all) was read. None of them prints
// or throws; the damage a walk meets is not a status but part of the index (FrameIndex::end).
enum class SourceStatus : std::uint8_t {
  OK,
  CANNOT_OPEN,    // the file cannot be opened for reading
  NOT_A_FILE,     // a pipe, FIFO or device: it can be neither measured nor read at offsets
  READ_ERROR,     // bytes that the index places in the file could not be read
  NO_MEMORY,      // no memory for the index or for a buffer of the read
  NO_SUCH_FRAME,  // a frame number at or past the index's whole frames
  BAD_ROWS,       // rows that are not within the frame's height
  BUFFER_SIZE,    // a caller's buffer of another size than the read fills
  CHANGED,        // a header read again is not the one the index was made from
};
