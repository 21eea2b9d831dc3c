/*
 * Reads the first frame's header and comment and reduces the outcome to a HeadResult, while the
 * fault keeps the exact status and field. The overload taking a path opens the file, hands the
 * stream to the other overload and closes it on return through FilePtr.
 */
#include "his/head_probe.hpp"

#include "his/input_stream.hpp"

namespace {

HeadResult head_result(FrameStatus status) {
  switch (status) {
    case FrameStatus::WHOLE:
      return HEAD_OK;
    case FrameStatus::CUT_HEADER:
      return HEAD_SHORT_HEADER;
    case FrameStatus::CANNOT_OPEN:
    case FrameStatus::NOT_A_FILE:
      return HEAD_CANNOT_OPEN;
    case FrameStatus::BAD_MAGIC:
      return HEAD_NOT_HIS;
    case FrameStatus::NO_MEMORY:
      return HEAD_NO_MEMORY;
    case FrameStatus::NEGATIVE_FIELD:
      return HEAD_NEGATIVE_FIELD;
    // These statuses share one code, so a caller that must tell them apart has to look at the
    // fault's status.
    case FrameStatus::CUT_COMMENT:
    case FrameStatus::CUT_PIXELS:
    case FrameStatus::UNKNOWN_TYPE:
    case FrameStatus::SHAPE_CHANGE:
    case FrameStatus::TRAILING_BYTES:
    case FrameStatus::READ_ERROR:
      return HEAD_SHORT_COMMENT;
  }
  return HEAD_SHORT_COMMENT;
}

// The first frame's status as far as the probe reads it: its header, then its comment. A type
// the split cannot read passes: the probe checks only what the count check needs.
FrameStatus probe_first_frame(std::FILE* stream, HIS_Header& header, FrameFault& fault) {
  if (!read_header_bytes(stream, header)) {
    return FrameStatus::CUT_HEADER;
  }
  // With no earlier frame to compare with, SHAPE_CHANGE cannot come back; UNKNOWN_TYPE can, and
  // stops_probe lets it through to the comment.
  const HeaderCheck check = check_frame_header(header, std::nullopt);
  if (stops_probe(check.status)) {
    fault.field = check.field;
    return check.status;
  }
  return read_comment(stream, header);
}

}  // namespace

HeadResult read_his_head(std::FILE* stream, HIS_Header& header, FrameFault& fault) {
  fault = {FrameStatus::WHOLE, 1};
  fault.status = probe_first_frame(stream, header, fault);
  return head_result(fault.status);
}

HeadResult read_his_head(const char* path, HIS_Header& header, FrameFault& fault) {
  fault = {FrameStatus::WHOLE, 1};
  const FilePtr stream = open_input(path, fault.status);
  // open_input has put the reason in fault.status, which selects the code.
  if (!stream) {
    return head_result(fault.status);
  }
  return read_his_head(stream.get(), header, fault);
}
