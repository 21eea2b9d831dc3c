/*
 * Parses the command line into an InfoOptions, opens the HIS file and runs the one request the
 * options describe, returning the exit status. The rules between options are settled while
 * parsing, and the dispatch afterwards relies on them: it takes the first request that is set and
 * does not look for a second. Pictures and statistics work straight from a walk over the frames.
 * The summary and the plan first need a FileReport, made by walking the file, and a listing of
 * frames then needs a second walk from the same stream.
 */
#include "info/info_command.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "companion/input.hpp"
#include "companion/parse.hpp"
#include "companion/program_message.hpp"
#include "his/frame_walk.hpp"
#include "his/input_stream.hpp"
#include "info/picture.hpp"
#include "info/picture_commands.hpp"
#include "info/plan.hpp"
#include "info/plan_folders.hpp"
#include "info/plan_json.hpp"
#include "info/plan_text.hpp"
#include "info/report.hpp"
#include "info/report_json.hpp"
#include "info/stats_command.hpp"
#include "info/summary_text.hpp"
#include "platform/console_text.hpp"
#include "platform/interruption.hpp"
#include "platform/output_file.hpp"
#include "words/status_text.hpp"

namespace {

// What the command line asked for. describe_options binds the fields to the parser by reference,
// so the struct must stay in place until parsing ends. An empty string or an empty plan means that
// the option was not given. The defaults here hold for absent options and are repeated in the help
// texts, so the two must change together.
struct InfoOptions {
  std::string file;
  bool frames = false;
  bool json = false;
  std::string png;
  std::uint64_t frame = 1;
  std::string sheet;
  int max = 100;
  // PARTNUM, then LOOPNUM, kept as the text the user typed and handed on like that to make_plan.
  std::vector<std::string> plan;
  bool make_folders = false;
  bool stats = false;
  bool csv = false;
  std::string plot;
  OddThresholds thresholds;
};

constexpr const char* DESCRIPTION =
    "quorvel-info: what a HIS image-sequence file holds, where it is damaged, and what its frames "
    "look like. It only reads, except where --make-folders says otherwise.";

// This text repeats numbers that the code holds elsewhere: 4095 and 65535 are the results of
// saturation_value, and the defaults 1 and 5 appear in the option descriptions too. Change them
// together.
constexpr const char* FOOTER =
    R"(Without --png, --sheet, --plan, --stats or --plot it prints a summary: the file's size; the
frames found by walking the frame headers (pixel data are sought over, not read); the first
header's image_count and whether it matches; the encoding, width x height, bytes per frame, x/y
offsets and comment of the first frame (bytes outside printable ASCII as \xNN, long comments
cut); the partnum x loopnum pairs whose product is the frames found; and the damage: the first
frame cut in its header, comment or pixel data (with the bytes missing), that does not start
with "IM", has a negative comment_length, width or height, an unknown type, or a type, width or
height other than the first frame's; or bytes after the last whole frame that are not a frame
header. Frames count from 1; offsets are bytes from the start of the file. --json gives all of
it as one JSON document; comments there are text with each byte as the character of the same
code (U+0000 to U+00FF), so encoding them as Latin-1 gives the bytes.

--png and --sheet stretch each frame between the values at its 0.5 % and 99.5 % percentiles
(black to white), so that 12-bit frames show; a flat frame, with nothing to stretch, is drawn
at its value's place from black at 0 to white at the encoding's largest value (all 0 black, all
saturated white). The sheet shows the first K frames in file order, frames larger than 128
pixels shrunk by averaging whole blocks and smaller ones enlarged, with each frame's number
under its tile.

--plan tells what 'quorvel FILE PARTNUM LOOPNUM' would do in the current folder, the counts
read as quorvel reads them: the count check, the images and their LLL/raw folders, which of
them are missing, and how many images exist already. --make-folders makes the missing ones
(only when the count check passes, and up to 100000 folders).

--stats reads every frame's pixels and prints one line per frame: its minimum, maximum, mean,
standard deviation (of the population: divided by the pixel count), and the counts of zero and
of saturated pixels (4095 in 12-bit frames, 65535 in 16-bit ones), of the values quorvel writes.
Then the range of the means, their median and median absolute deviation (MAD), and the frames
that stand out, each with its reason: all pixels 0; more than P % of its pixels saturated
(--saturated-share, default 1); or a mean further than MADS times the MAD from the median of the
means (--far, default 5), the MAD counting as at least 1 so that a sequence of frames with
the very same mean flags only a frame more than MADS values away. After damage the statistics are
those of the whole frames before it. A frame of width or height 0 has no values: "-" in the
table, empty in the CSV, null in the JSON, and judged by nothing. --json gives it all as one JSON
document; --csv gives the table alone, a header row and one row per frame, with the summary left
to the exit status. The thresholds are finite numbers.

--plot draws the same statistics, 1200 x 600 pixels: each frame's mean as a line over the band
from its minimum to its maximum, both level over the frame's own stretch of the frame axis, and
a red triangle over each frame that stands out; a legend above names the three.

Exit status:
  0  the file is whole and its image_count matches the frames found; with --png or --sheet
     the picture was written with every frame; with --plan quorvel would write every image;
     with --stats or --plot the file has frames, no damage, and no frame stands out (and the
     plot was written)
  1  something was found: damage, a count mismatch, an empty tile on the sheet, a plan
     under which quorvel would not write every image, or with --stats or --plot no frames
     with values or a frame that stands out
  2  a usage error, a file that cannot be opened or read, or an output that cannot be written
)";

// A floating option's value must be a finite number: CLI11 reads "nan" and "inf", and nan passes
// every range check, since it compares false with any bound. Checked before the range.
CLI::Validator finite_number() {
  // CLI11 takes an empty result as a pass and any other text as the error to show. Text that is no
  // number at all is refused here as well. The input itself is left unchanged, as value serves the
  // test alone.
  return {[](std::string& input) -> std::string {
            double value = 0;
            if (CLI::detail::lexical_cast(input, value) && std::isfinite(value)) {
              return {};
            }
            return "Value " + input + " is not a finite number";
          },
          "FINITE"};
}

// Declares every option and the rules between them. The Option pointers belong to app and are kept
// here just to state which options need or exclude each other. A needs() turns an option that
// would have no effect into a usage error instead of ignoring it.
void describe_options(CLI::App& app, InfoOptions& options) {
  app.add_option("FILE", options.file, "the HIS file")->required();
  CLI::Option* frames = app.add_flag(
      "--frames", options.frames,
      "also one line per frame: number, offset, comment length, width, height, type, x/y "
      "offsets, status");
  CLI::Option* json =
      app.add_flag("--json", options.json,
                   "the summary (with --frames the frames, with --plan the plan) as JSON");
  CLI::Option* png = app.add_option("--png", options.png, "write a frame as an 8-bit grayscale PNG")
                         ->type_name("OUT.png");
  // Frames count from 1, so the check refuses 0 before it can reach write_frame_png.
  app.add_option("--frame", options.frame, "the frame --png writes, from 1 (default 1)")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->needs(png);
  CLI::Option* sheet =
      app.add_option("--sheet", options.sheet, "write a contact sheet of the first frames as a PNG")
          ->type_name("OUT.png");
  app.add_option("--max", options.max, "frames on the sheet, 1 to 1000 (default 100)")
      ->type_name("K")
      ->check(CLI::Range(1, MAX_SHEET_TILES))
      ->needs(sheet);
  // With expected(2) the plan holds either no values or two, which is why run_plan can take
  // elements 0 and 1 after testing just that it is not empty.
  CLI::Option* plan =
      app.add_option("--plan", options.plan,
                     "--plan PARTNUM LOOPNUM: what 'quorvel FILE PARTNUM LOOPNUM' would do in "
                     "the current folder")
          ->expected(2)
          ->type_name("COUNT");
  app.add_flag("--make-folders", options.make_folders,
               "with --plan: make the LLL/raw folders that are missing")
      ->needs(plan);
  CLI::Option* stats = app.add_flag(
      "--stats", options.stats,
      "one line per frame: min, max, mean, standard deviation, zero and saturated pixels; then "
      "the frames that stand out");
  // CSV and JSON would both claim standard output, so they exclude each other; stats_request tests
  // JSON first and would otherwise drop --csv silently.
  app.add_flag("--csv", options.csv, "with --stats: the table as CSV, one row per frame")
      ->needs(stats)
      ->excludes(json);
  CLI::Option* plot =
      app.add_option("--plot", options.plot,
                     "draw the sequence as a PNG: every frame's mean, its minimum-to-maximum band, "
                     "and the frames that stand out marked in red")
          ->type_name("OUT.png");
  // The comparison in own_odd_reasons is strict: at the default of 1, a frame of 1000 pixels with
  // 10 saturated does not stand out, and one with 11 does. There is no needs() here because either
  // of two options will do; check_threshold_options tests that after parsing.
  app.add_option("--saturated-share", options.thresholds.saturated_percent,
                 "with --stats or --plot: a frame with more than P % of its pixels saturated "
                 "stands out (default 1)")
      ->type_name("P")
      ->check(finite_number())
      ->check(CLI::Range(0.0, 100.0));
  // With a median of 100, a MAD of 2 and the default of 5, a mean of 110 is not yet far, while
  // 110.5 is.
  app.add_option("--far", options.thresholds.far_mads,
                 "with --stats or --plot: a frame whose mean is more than MADS median absolute "
                 "deviations from the median of the means stands out (default 5)")
      ->type_name("MADS")
      ->check(finite_number())
      ->check(CLI::PositiveNumber);
  // CLI11 applies an exclusion in both directions, so each pair is written once and later lines
  // list just what is left. What remains allowed is --stats with --plot, and --json with --stats,
  // --plot, --plan or --frames. run_request depends on this: if --png and --stats could come
  // together, the statistics would be skipped without a word.
  stats->excludes(png)->excludes(sheet)->excludes(plan)->excludes(frames);
  plot->excludes(png)->excludes(sheet)->excludes(plan)->excludes(frames);
  png->excludes(sheet)->excludes(plan)->excludes(frames)->excludes(json);
  sheet->excludes(plan)->excludes(frames)->excludes(json);
  plan->excludes(frames);
  app.set_version_flag("--version", std::string("quorvel-info ") + QUORVEL_VERSION);
  app.footer(FOOTER);
}

// --plot alone prints the summary of the statistics, or all of them with --json.
StatsRequest stats_request(const InfoOptions& options) {
  // The format stays empty when --plot comes without --stats and --json, which asks for the
  // summary of the statistics alone.
  StatsRequest request{std::nullopt, options.plot, options.thresholds};
  if (options.json) {
    request.format = StatsFormat::JSON;
  } else if (options.stats) {
    // The parser accepts --csv only together with --stats, so it need not be looked at outside
    // this branch.
    request.format = options.csv ? StatsFormat::CSV : StatsFormat::TEXT;
  }
  return request;
}

// The thresholds judge frames for --stats and --plot alike, and for nothing else.
void check_threshold_options(const CLI::App& app, const InfoOptions& options) {
  if (options.stats || !options.plot.empty()) {
    return;
  }
  // Counting occurrences, not comparing values, also catches an option given with its default,
  // such as --far 5.
  for (const char* name : {"--saturated-share", "--far"}) {
    if (app.count(name) > 0) {
      // The same kind of error that CLI11 raises for an unmet needs().
      throw CLI::RequiresError(name, "--stats or --plot");
    }
  }
}

// JSON is UTF-8 wherever it goes, for the programs that read it.
void print_json(const std::string& text) {
  std::fputs(text.c_str(), stdout);
}

// Text for people, with the file's name in it: as the console shows it.
void print(const std::string& text) {
  print_console_text(stdout, text);
}

// The summary, and with --frames a second walk that lists every frame as it goes.
void print_report(const FileReport& report, FrameWalk frames_walk, const InfoOptions& options) {
  // The frames are printed as they are walked, between an opening and a closing piece of the
  // document, so a long sequence is never held in memory as a whole.
  if (options.json) {
    const Json document = report_json(report);
    if (!options.frames) {
      print_json(json_text(document));
      return;
    }
    print_json(json_text_open_frames(document));
    // Tells json_frame_item whether an item stands before it, and afterwards the closing piece
    // whether there was any. Two frames give true, then false, and a close with true; no frames
    // give a close with false.
    bool first_item = true;
    while (const std::optional<WalkedFrame> frame = walk_next(frames_walk)) {
      print_json(json_frame_item(*frame, first_item));
      first_item = false;
    }
    print_json(json_text_close_frames(!first_item));
    return;
  }
  print(summary_text(report));
  if (options.frames) {
    print("\n" + frame_table_heading());
    // The status is not tested, so a damaged frame that the walk returns is listed too.
    while (const std::optional<WalkedFrame> frame = walk_next(frames_walk)) {
      print(frame_line(*frame));
    }
  }
}

int run_plan(const FileReport& report, const InfoOptions& options) {
  Plan plan = make_plan(report, options.plan.at(0), options.plan.at(1));
  // Without --make-folders this stays INFO_CLEAN and the plan alone decides the exit status. A
  // failure does not stop the plan from being printed; it just overrides the status at the end.
  const int made = options.make_folders ? make_missing_folders(plan) : INFO_CLEAN;
  if (options.json) {
    print_json(json_text(plan_json(plan, report)));
  } else {
    print(plan_text(plan, report));
  }
  return made == INFO_FAILED ? INFO_FAILED : plan_status(plan);
}

// Runs the request and returns the exit status. The walks are started from the raw pointer of
// stream, so stream has to stay open until the function returns.
int run_request(const InfoOptions& options) {
  const FilePtr stream = open_his_input(INFO_PROGRAM, options.file);
  if (!stream) {
    return INFO_FAILED;
  }
  // This must come before anything is written: a picture saved over the input would destroy the
  // file while it is being read. At most one of the three paths is set, and empty ones are
  // skipped.
  for (const std::string* picture : {&options.png, &options.sheet, &options.plot}) {
    if (!picture->empty() && input_written_over(INFO_PROGRAM, options.file,
                                                identity_of_stream(stream.get()), *picture)) {
      return INFO_FAILED;
    }
  }
  std::optional<FrameWalk> walk = start_his_walk(INFO_PROGRAM, options.file, stream.get());
  if (!walk) {
    return INFO_FAILED;
  }
  if (!options.png.empty()) {
    return write_frame_png(*walk, options.file, options.frame, options.png);
  }
  if (!options.sheet.empty()) {
    return write_contact_sheet(*walk, options.file, options.max, options.sheet);
  }
  // Either option leads here, since both need the same pass over the pixels; stats_request tells
  // run_stats what to print and whether to draw.
  if (options.stats || !options.plot.empty()) {
    return run_stats(*walk, options.file, stats_request(options));
  }
  const FileReport report = examine_file(*walk, options.file);
  const int status = report_status(report);
  // The message takes its offset from report.damage, so report_status may return INFO_FAILED only
  // for a report whose damage is set.
  if (status == INFO_FAILED) {
    print_program_message(INFO_PROGRAM, "cannot read %s at offset %lld\n", options.file.c_str(),
                          static_cast<long long>(report.damage->offset));
    return INFO_FAILED;
  }
  if (!options.plan.empty()) {
    return run_plan(report, options);
  }
  // examine_file has used up the first walk, so listing the frames takes a new one. It is started
  // before the summary is printed, and a failure therefore leaves an error message without half a
  // report.
  std::optional<FrameWalk> frames_walk = start_walk(stream.get());
  if (!frames_walk) {
    print_program_message(INFO_PROGRAM, "cannot read %s again\n", options.file.c_str());
    return INFO_FAILED;
  }
  print_report(report, *frames_walk, options);
  // The status comes from the first walk; what the listing meets does not change it.
  return status;
}

}  // namespace

int run_info(const std::vector<std::string>& arguments) {
  InfoOptions options;
  CLI::App app(DESCRIPTION, INFO_PROGRAM);
  describe_options(app, options);
  // A status here means that the run ends with parsing; an empty result means that the options are
  // complete and the request can run. The callback adds the one rule that needs() cannot express.
  if (const std::optional<int> status = parse_arguments(
          app, arguments, [&app, &options] { check_threshold_options(app, options); },
          {INFO_CLEAN, INFO_FAILED})) {
    return *status;
  }
  // Nothing of a request is worth finishing once the user interrupts it, but a picture's file is
  // not to be left half-written beside its name.
  end_at_first_interruption();
  return run_request(options);
}
