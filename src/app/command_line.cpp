#include "app/command_line.hpp"

#include <cstdio>
#include <optional>

#include "app/exit_status.hpp"
#include "app/split_run.hpp"
#include "his/head_probe.hpp"
#include "layout/split_layout.hpp"
#include "platform/console_text.hpp"
#include "platform/cores.hpp"
#include "words/status_text.hpp"

namespace {

// Counts print as signed 32-bit numbers whatever their unsigned value.
int as_signed(std::uint32_t count) {
  return static_cast<std::int32_t>(count);
}

// Nothing for a type that is not read: the split refuses it at the first frame's read. The lines
// are pinned by QuorvelRun.BitsLineFollowsTheType.
void print_encoding(const HIS_Header& header) {
  const std::optional<Encoding> encoding = encoding_of(type(header));
  if (!encoding) {
    return;
  }
  switch (*encoding) {
    case Encoding::BITS12:
      std::printf("12 bits %d images\n", as_signed(image_count(header)));
      break;
    case Encoding::BITS16:
      std::printf("16 bits %d images\n", as_signed(image_count(header)));
      break;
  }
}

}  // namespace

int run_quorvel(int argc, const char* const* argv) {
  if (argc != 4) {
    // QuorvelRun.WrongArgumentCountsPrintTheUsageLine
    std::printf("Usage is 'quorvel hisfile partnum loopnum'\n");
    return EXIT_FAILED;
  }
  const char* path = argv[1];
  // From here on the counts are unsigned: a negative argument is a very large count.
  const auto partnum = static_cast<std::uint32_t>(parse_count(argv[2]));
  const auto loopnum = static_cast<std::uint32_t>(parse_count(argv[3]));

  HIS_Header header;
  FrameFault fault;
  const HeadResult head = read_his_head(path, header, fault);
  if (head != HEAD_OK) {
    ConsoleLines lines;
    add_fault_lines(lines, fault, path);
    lines.print();
    // QuorvelRun.EachProbeFailurePrintsItsMessageAndCode
    std::printf("error, read his-head - %d", static_cast<int>(head));
    return EXIT_FAILED;
  }
  print_encoding(header);
  const std::uint32_t shots = partnum * loopnum;
  // QuorvelRun.ArgumentsAreConvertedAndMultipliedIn32Bits, for this line and the mismatch's.
  std::printf("total number of shot is %d.\n", as_signed(shots));
  if (shots != image_count(header)) {
    std::printf("error: %d and %d are not same.\n", as_signed(image_count(header)),
                as_signed(shots));
    return EXIT_COUNT_MISMATCH;
  }
  // QuorvelRun.AMatchingCountStartsTheSplit
  print_path_line(stdout, "reading ", path, ".\n");
  return run_split(path, partnum, loopnum, header, usable_cores());
}
