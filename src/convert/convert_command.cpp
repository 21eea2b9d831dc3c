#include "convert/convert_command.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "companion/input.hpp"
#include "companion/parse.hpp"
#include "companion/program_message.hpp"
#include "convert/each_run.hpp"
#include "convert/output_check.hpp"
#include "convert/source_frames.hpp"
#include "convert/stack_run.hpp"
#include "his/input_stream.hpp"
#include "layout/split_layout.hpp"
#include "platform/buffer.hpp"
#include "platform/console_text.hpp"
#include "platform/interruption.hpp"
#include "words/status_text.hpp"

namespace {

// The input's buffer. Frames larger than it go straight into their own buffers; small frames come
// many to a read. Each header the survey walks to refills it: with 1 MiB, the survey of 200 frames
// of 2 MiB read 200 MiB (--each of them took 1.4 times quorvel's split of the file, now 1.0).
constexpr std::size_t READ_BUFFER_BYTES = std::size_t{64} * 1024U;

// Frames, parts or loops from `first` to `last`, counting from 1; to the end without a last.
struct NumberRange {
  std::uint64_t first = 1;
  std::optional<std::uint64_t> last;
};

struct ConvertOptions {
  std::string file;
  std::string out;
  std::vector<std::string> shape;
  std::vector<std::string> each;
  bool make_folders = false;
  std::string frames;
  std::string parts;
  std::string loops;
  std::string crop;
  std::string compress = "none";
  bool predictor = false;
  bool bigtiff = false;
  bool keep_going = false;
  OutputPolicy policy;
};

constexpr const char* DESCRIPTION =
    "quorvel-convert: the frames of a HIS image-sequence file as 16-bit grayscale TIFF, which "
    "ImageJ, Fiji, Python's tifffile and every image tool open.";

constexpr const char* FOOTER =
    R"(quorvel-convert FILE OUT.tif writes one multi-page TIFF, a page per frame in file order.
--shape PARTNUM LOOPNUM also describes the stack as an ImageJ hyperstack: ImageJ and Fiji
show a slider for the part (t) and one for the loop (z), and tifffile reads it as an array of
shape (PARTNUM, LOOPNUM, height, width), the order of the frames in the file (part 1 of loops
1, 2, ..., then part 2). --each PARTNUM LOOPNUM writes one single-page TIFF per frame where
quorvel writes its image, LLL/raw/aP.tif in the current folder; the loop folders must exist,
or --make-folders makes them. Both check PARTNUM x LOOPNUM against the first header's
image_count as quorvel does, the counts read as quorvel reads them, and write nothing when
they differ. Options may stand before or after FILE and OUT.tif.

Choosing frames: --frames A-B converts frames A to B of a plain stack or of --each. With
--shape or --each, --parts A-B and --loops A-B choose a block: loops A to B of each of parts
A to B (the hyperstack has B-A+1 parts of the loops chosen). --crop X,Y,W,H cuts the region
of W x H pixels from column X and row Y of every frame; the page's XPosition and YPosition
add X and Y to the frame's offsets. A choice beyond the frames is a usage error.

Pages are 16-bit unsigned grayscale; 12-bit frames are widened to the values quorvel writes.
Each page keeps its frame's comment as its PageName tag (up to a first zero byte) and the
frame's x/y offsets as its XPosition and YPosition tags, in pixels (ResolutionUnit none,
XResolution and YResolution 1). The stack is BigTIFF when its pages may pass 4 GiB, classic
TIFF otherwise. --compress deflate uses the horizontal predictor, as does lzw; a --shape
stack stays uncompressed, as ImageJ reads a hyperstack's pixels as one block.

Damage is found before any output takes its name: a damaged file (a frame cut short, a frame
that does not start with "IM", a negative or unknown field, a frame of another shape, fewer
frames than image_count, stray bytes after the frames) is reported and nothing is written,
unless --keep-going converts the whole frames chosen before the damage (all of them, when
only stray bytes follow). Damage after the last frame chosen counts only when the choice runs
to the last frame. An uncompressed stack, plain or --shape, has every directory first and then
the pixels of all pages in one block (tifffile.memmap maps it): the frame headers are walked
first. A compressed stack is written as the frames are read, in one pass. Every output is
written beside its name and takes the name only once whole; an interrupted or failed run
leaves the name as it was (with --each: the files of the frames before the one that failed).
OUT must end in .tif or .tiff. No output may be the HIS file itself, however its name
reaches it; an existing output that is not a TIFF is left as it is unless --force, and
--no-clobber keeps every existing one. With --each every file is checked before the first
is written.

Exit status:
  0  every frame asked for was converted
  1  the file is damaged or empty, or its image_count differs from PARTNUM x LOOPNUM
  2  a usage error, a file that cannot be opened or read, or an output that cannot be written
)";

// "A-B", "A-" (to the last) or "A", counting from 1.
std::optional<NumberRange> parse_range(const std::string& text) {
  NumberRange range;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, range.first);
  if (error != std::errc{} || range.first == 0) {
    return std::nullopt;
  }
  if (next == end) {
    range.last = range.first;
    return range;
  }
  if (*next != '-') {
    return std::nullopt;
  }
  ++next;
  if (next == end) {
    return range;
  }
  std::uint64_t last = 0;
  auto [last_end, last_error] = std::from_chars(next, end, last);
  if (last_error != std::errc{} || last_end != end || last < range.first) {
    return std::nullopt;
  }
  range.last = last;
  return range;
}

// "X,Y,W,H": the region W x H pixels from column X and row Y, counting from 0.
std::optional<FrameCrop> parse_crop(const std::string& text) {
  std::array<std::uint32_t, 4> numbers{};
  const char* next = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    if (k > 0 && (next == end || *next++ != ',')) {
      return std::nullopt;
    }
    auto [after, error] = std::from_chars(next, end, numbers[k]);
    if (error != std::errc{}) {
      return std::nullopt;
    }
    next = after;
  }
  if (next != end || numbers[2] == 0 || numbers[3] == 0) {
    return std::nullopt;
  }
  return FrameCrop{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// A CLI11 check of an option's text by its parser.
template <typename Parse>
CLI::Validator parsed_by(Parse parse, const char* expected) {
  return CLI::Validator(
      [parse, expected](const std::string& text) {
        return parse(text) ? std::string() : std::string(expected);
      },
      "");
}

void describe_options(CLI::App& app, ConvertOptions& options) {
  app.add_option("FILE", options.file, "the HIS file")->required();
  CLI::Option* out = app.add_option("OUT.tif", options.out, "the multi-page TIFF to write");
  CLI::Option* shape =
      app.add_option("--shape", options.shape,
                     "--shape PARTNUM LOOPNUM: the stack as an ImageJ hyperstack of PARTNUM parts "
                     "(t) and LOOPNUM loops (z), after quorvel's count check")
          ->expected(2)
          ->allow_extra_args(false)
          ->type_name("COUNT")
          ->needs(out);
  CLI::Option* each =
      app.add_option("--each", options.each,
                     "--each PARTNUM LOOPNUM: a TIFF per frame, LLL/raw/aP.tif in the current "
                     "folder, where quorvel writes its images")
          ->expected(2)
          ->allow_extra_args(false)
          ->type_name("COUNT")
          ->excludes(out)
          ->excludes(shape);
  app.add_flag("--make-folders", options.make_folders,
               "with --each: make the LLL/raw folders that are missing")
      ->needs(each);
  const auto add_range = [&app](const char* name, std::string& text, const char* what) {
    return app
        .add_option(name, text, std::string("only ") + what + " A to B, from 1 (A-B, A- or A)")
        ->type_name("A-B")
        ->check(parsed_by(parse_range, "expected A-B, A- or A, with 1 <= A <= B"));
  };
  CLI::Option* frames = add_range("--frames", options.frames, "frames")->excludes(shape);
  add_range("--parts", options.parts, "parts (with --shape or --each)")->excludes(frames);
  add_range("--loops", options.loops, "loops of each part (with --shape or --each)")
      ->excludes(frames);
  app.add_option("--crop", options.crop,
                 "only the region of W x H pixels from column X and row Y (from 0) of every frame")
      ->type_name("X,Y,W,H")
      ->check(parsed_by(parse_crop, "expected X,Y,W,H: four whole numbers, W and H at least 1"));
  app.add_option("--compress", options.compress, "none (default), deflate or lzw")
      ->type_name("KIND")
      ->check(CLI::IsMember({"none", "deflate", "lzw"}));
  app.add_flag("--predictor", options.predictor,
               "with --compress: the horizontal predictor, smaller files that ImageJ 1.x shows "
               "wrongly");
  app.add_flag("--bigtiff", options.bigtiff, "write the stack as BigTIFF, whatever its size")
      ->excludes(each);
  app.add_flag("--keep-going", options.keep_going,
               "convert the whole frames before damage (the status is still 1)");
  CLI::Option* force =
      app.add_flag("--force", options.policy.force,
                   "write over an existing output that is not a TIFF (never over the input)");
  app.add_flag("--no-clobber", options.policy.no_clobber,
               "write no output whose name exists already")
      ->excludes(force);
  app.set_version_flag("--version", std::string("quorvel-convert ") + QUORVEL_VERSION);
  app.footer(FOOTER);
}

Compression compression_of(const ConvertOptions& options) {
  if (options.compress == "deflate") {
    return options.predictor ? Compression::DEFLATE_PREDICTOR : Compression::DEFLATE;
  }
  if (options.compress == "lzw") {
    return options.predictor ? Compression::LZW_PREDICTOR : Compression::LZW;
  }
  return Compression::NONE;
}

// PARTNUM and LOOPNUM as quorvel reads them.
struct Counts {
  std::uint32_t partnum = 0;
  std::uint32_t loopnum = 0;
};

Counts counts_of(const std::vector<std::string>& texts) {
  return {static_cast<std::uint32_t>(parse_count(texts.at(0).c_str())),
          static_cast<std::uint32_t>(parse_count(texts.at(1).c_str()))};
}

// quorvel's count check, without the wrap of its 32-bit product: a stack or a folder tree of
// PARTNUM x LOOPNUM frames needs exactly that many. The counts are told as the unsigned counts
// quorvel takes them for (a negative argument is a very large count), so that the product is
// theirs.
bool count_check_passes(const Counts& counts, std::uint32_t image_count, const std::string& file) {
  const std::uint64_t product = std::uint64_t{counts.partnum} * counts.loopnum;
  if (product == image_count) {
    return true;
  }
  print_program_message(CONVERT_PROGRAM,
                        "the count check fails: %s says image_count %d, but PARTNUM x "
                        "LOOPNUM is %lu x %lu = %llu: nothing written\n",
                        file.c_str(), static_cast<std::int32_t>(image_count),
                        static_cast<unsigned long>(counts.partnum),
                        static_cast<unsigned long>(counts.loopnum),
                        static_cast<unsigned long long>(product));
  return false;
}

// ImageJ's description of a stack in one block: with dims, a hyperstack of `dims.partnum` time
// points of `dims.loopnum` slices, the loop changing fastest as in the file; 12-bit values are
// shown over their own range. ImageJ reads a stack so described as one block of pixels, and only
// then shows the slice labels of its first directory.
std::string imagej_description(const std::optional<Counts>& dims, std::uint64_t pages,
                               Encoding encoding) {
  std::string text = "ImageJ=1.11a\nimages=" + std::to_string(pages) + "\n";
  if (dims && pages == std::uint64_t{dims->partnum} * dims->loopnum) {
    text += "slices=" + std::to_string(dims->loopnum) +
            "\nframes=" + std::to_string(dims->partnum) + "\nhyperstack=true\n";
  }
  text += "mode=grayscale\n";
  if (encoding == Encoding::BITS12) {
    text += "min=0.0\nmax=4095.0\n";
  }
  return text + "loop=false\n";
}

void print_damage(const std::string& file, const WalkedFrame& damage) {
  print_program_message(CONVERT_PROGRAM, "%s is damaged: frame %llu at offset %lld: %s\n",
                        file.c_str(), static_cast<unsigned long long>(damage.number),
                        static_cast<long long>(damage.offset), describe_status(damage).c_str());
}

// What was chosen beside the job's pages: the last frame they reach to, the parts and loops of the
// hyperstack they make, and whether they were cut at damage (with --keep-going).
struct Selection {
  std::uint64_t last = 0;
  std::optional<Counts> dims;
  bool cut = false;
};

// The frames the file is to hold: image_count after the count check, or for a plain stack as many
// as it holds, or image_count when it holds fewer (a file cut at a frame's end); with damage
// before them, unknown.
std::uint64_t frames_expected(const SourceSurvey& survey, std::optional<std::uint64_t> wanted) {
  if (wanted) {
    return *wanted;
  }
  if (survey.damage) {
    return UINT64_MAX;
  }
  return std::max<std::uint64_t>(survey.frames_whole, survey.image_count.value_or(0));
}

std::optional<int> refuse_range(const char* option, const std::string& text,
                                const std::string& limit_text) {
  print_program_message(CONVERT_PROGRAM, "%s %s: %s\n", option, text.c_str(), limit_text.c_str());
  return CONVERT_FAILED;
}

// --frames A-B within the frames the file is to hold.
std::optional<int> choose_range(const ConvertOptions& options, const SourceSurvey& survey,
                                std::uint64_t expected, ConvertJob& job, Selection& chosen) {
  const NumberRange range = options.frames.empty() ? NumberRange{} : *parse_range(options.frames);
  if (range.first > expected || range.last.value_or(0) > expected) {
    const std::string limit_text =
        expected == survey.frames_whole
            ? options.file + " has " + std::to_string(expected) + " frames"
            : "image_count is " + std::to_string(expected);
    return refuse_range("--frames", options.frames, limit_text);
  }
  job.first = range.first;
  chosen.last = range.last.value_or(expected);
  job.count = chosen.last - range.first + 1;
  return std::nullopt;
}

// --parts A-B and --loops A-B: the block of them in every part chosen.
std::optional<int> choose_block(const ConvertOptions& options, const Counts& counts,
                                ConvertJob& job, Selection& chosen) {
  const NumberRange parts = options.parts.empty() ? NumberRange{} : *parse_range(options.parts);
  const NumberRange loops = options.loops.empty() ? NumberRange{} : *parse_range(options.loops);
  const std::uint64_t last_part = parts.last.value_or(counts.partnum);
  const std::uint64_t last_loop = loops.last.value_or(counts.loopnum);
  if (parts.first > counts.partnum || last_part > counts.partnum) {
    return refuse_range("--parts", options.parts, "PARTNUM is " + std::to_string(counts.partnum));
  }
  if (loops.first > counts.loopnum || last_loop > counts.loopnum) {
    return refuse_range("--loops", options.loops, "LOOPNUM is " + std::to_string(counts.loopnum));
  }
  job.first = (parts.first - 1) * counts.loopnum + loops.first;
  job.period = counts.loopnum;
  job.taken = last_loop - loops.first + 1;
  job.count = (last_part - parts.first + 1) * job.taken;
  chosen.last = (last_part - 1) * counts.loopnum + last_loop;
  chosen.dims = {static_cast<std::uint32_t>(last_part - parts.first + 1),
                 static_cast<std::uint32_t>(job.taken)};
  return std::nullopt;
}

// The frames to convert, or a status when there are none to convert. Damage counts when it falls
// among the frames chosen or, when they reach the last frame, after them (stray bytes); the file
// then gives nothing, or with --keep-going the whole frames chosen before the damage.
std::optional<int> select_frames(const ConvertOptions& options, const SourceSurvey& survey,
                                 std::optional<std::uint64_t> wanted, ConvertJob& job,
                                 Selection& chosen) {
  const std::uint64_t expected = frames_expected(survey, wanted);
  const std::optional<int> status =
      chosen.dims && (!options.parts.empty() || !options.loops.empty())
          ? choose_block(options, *chosen.dims, job, chosen)
          : choose_range(options, survey, expected, job, chosen);
  if (status) {
    return status;
  }
  const bool damaged =
      chosen.last > survey.frames_whole || (survey.damage && chosen.last >= expected);
  if (!damaged) {
    return std::nullopt;
  }
  if (survey.damage) {
    print_damage(options.file, *survey.damage);
  } else {
    print_program_message(
        CONVERT_PROGRAM, "%s ends after %llu frames where image_count says %llu\n",
        options.file.c_str(), static_cast<unsigned long long>(survey.frames_whole),
        static_cast<unsigned long long>(expected));
  }
  const std::uint64_t pages = pages_within(job, survey.frames_whole);
  if (!options.keep_going || pages == 0) {
    print_program_message(CONVERT_PROGRAM, "nothing written\n");
    return CONVERT_FOUND;
  }
  job.count = pages;
  chosen.cut = true;
  print_program_message(CONVERT_PROGRAM, "--keep-going: converting frames %llu to %llu\n",
                        static_cast<unsigned long long>(job.first),
                        static_cast<unsigned long long>(frame_of_page(job, pages - 1)));
  return std::nullopt;
}

// "W x H, 16-bit" or "W x H, 12-bit values widened to 16-bit", of the pages.
std::string shape_text(const ConvertJob& job) {
  const FrameShape shape = page_shape(job.shape, job.crop);
  const char* bits =
      encoding_of(shape.type) == Encoding::BITS12 ? "12-bit values widened to 16-bit" : "16-bit";
  return std::to_string(shape.width) + " x " + std::to_string(shape.height) + ", " + bits;
}

std::string pages_text(const ConvertJob& job) {
  return std::to_string(job.count) + (job.count == 1 ? " frame" : " frames") + " of " +
         shape_text(job);
}

std::string format_text(TiffFormat format) {
  switch (format) {
    case TiffFormat::CLASSIC:
      return "";
    case TiffFormat::BIG:
      return ", BigTIFF";
    case TiffFormat::IMAGEJ_BLOCK:
      return ", in ImageJ's layout of stacks past 4 GiB";
  }
  return "";
}

void print_stack_written(const ConvertOptions& options, const ConvertJob& job,
                         const std::optional<Counts>& dims, TiffFormat format) {
  std::string text =
      "wrote " + options.out + ": " + pages_text(job) + ", compression: " + options.compress +
      (options.predictor ? " with the horizontal predictor" : "") + format_text(format);
  // A hyperstack cut at damage is a plain stack.
  if (dims && job.count == std::uint64_t{dims->partnum} * dims->loopnum) {
    text += ", an ImageJ hyperstack of " + std::to_string(dims->partnum) + " parts (t) x " +
            std::to_string(dims->loopnum) + " loops (z)";
  }
  print_console_text(stdout, text + "\n");
}

int run_stack(const ConvertOptions& options, const ConvertJob& job,
              const std::optional<Counts>& dims, std::uint64_t comment_bytes) {
  StackOutput output;
  output.name = options.out;
  const FrameShape shape = page_shape(job.shape, job.crop);
  // A hyperstack is one block of pixels to ImageJ.
  output.format =
      stack_format(tiff_format_for(job.count, static_cast<std::uint32_t>(shape.width),
                                   static_cast<std::uint32_t>(shape.height), comment_bytes),
                   dims.has_value(), options.bigtiff);
  output.description = imagej_description(dims, job.count, encoding_of(shape.type).value());
  const int status = write_stack(job, output);
  if (status == CONVERT_DONE) {
    print_stack_written(options, job, dims, output.format);
  }
  return status;
}

int run_each(const ConvertOptions& options, const ConvertJob& job, const Counts& counts) {
  const EachLayout layout{counts.partnum, counts.loopnum, options.make_folders};
  const RunNames names{.partnum = counts.partnum,
                       .loopnum = counts.loopnum,
                       .first = job.first - 1,
                       .count = job.count,
                       .extension = "tif",
                       .period = job.period,
                       .taken = job.taken};
  int status =
      check_each_outputs(names, options.file, identity_of_stream(job.input), options.policy);
  if (status == CONVERT_DONE) {
    status = prepare_loop_folders(job, layout);
  }
  if (status == CONVERT_DONE) {
    status = write_each(job, layout);
  }
  if (status == CONVERT_DONE) {
    const ImagePlace first = image_place(frame_of_page(job, 0) - 1, counts.loopnum);
    const ImagePlace last = image_place(frame_of_page(job, job.count - 1) - 1, counts.loopnum);
    print_console_text(stdout, "wrote " + std::to_string(job.count) +
                                   (job.count == 1 ? " TIFF file" : " TIFF files") +
                                   ", frames of " + shape_text(job) + ", " +
                                   make_tif_name(first.loop, first.part, counts.partnum) + " to " +
                                   make_tif_name(last.loop, last.part, counts.partnum) + "\n");
  }
  return status;
}

// A file that cannot be read through, or holds no frames.
std::optional<int> unusable_file(const ConvertOptions& options, const SourceSurvey& survey) {
  if (survey.damage && survey.damage->status == FrameStatus::READ_ERROR) {
    print_program_message(CONVERT_PROGRAM, "cannot read %s at offset %lld\n", options.file.c_str(),
                          static_cast<long long>(survey.damage->offset));
    return CONVERT_FAILED;
  }
  if (survey.frames_whole == 0 && !survey.damage) {
    print_program_message(CONVERT_PROGRAM, "%s holds no frames: nothing written\n",
                          options.file.c_str());
    return CONVERT_FOUND;
  }
  return std::nullopt;
}

// A compressed plain stack needs no count and no layout: its pages are written as the frames are
// read, and the stack is dropped when what the pass found says so. (Its strips cannot lie in one
// block anyway; an uncompressed stack is surveyed first to lay its pixels out as one.)
int convert_in_one_pass(const ConvertOptions& options, ConvertJob& job) {
  if (!options.frames.empty()) {
    const NumberRange range = *parse_range(options.frames);
    job.first = range.first;
    job.count = range.last ? *range.last - range.first + 1 : UINT64_MAX;
  } else {
    job.count = UINT64_MAX;
  }
  Selection selection;
  const StackVerdict verdict = [&options, &job,
                                &selection](const SourceSurvey& seen) -> std::optional<int> {
    if (const std::optional<int> status = unusable_file(options, seen)) {
      return status;
    }
    ConvertJob chosen = job;
    return select_frames(options, seen, std::nullopt, chosen, selection);
  };
  StackWritten written;
  const int status = write_stack_in_one_pass(job, options.out, verdict, written);
  if (status != CONVERT_DONE) {
    return status;
  }
  job.count = written.pages;
  job.shape = written.shape;
  print_stack_written(options, job, std::nullopt, written.format);
  return selection.cut ? CONVERT_FOUND : CONVERT_DONE;
}

int convert_surveyed(const ConvertOptions& options, const SourceSurvey& survey, ConvertJob& job) {
  std::optional<Counts> counts;
  if (!options.shape.empty() || !options.each.empty()) {
    counts = counts_of(options.shape.empty() ? options.each : options.shape);
  }
  std::optional<std::uint64_t> wanted;
  if (counts && survey.image_count) {
    if (!count_check_passes(*counts, *survey.image_count, options.file)) {
      return CONVERT_FOUND;
    }
    wanted = *survey.image_count;
    // quorvel splits such a file without writing any image, and succeeds.
    if (wanted == 0) {
      std::fputs("nothing to convert: image_count and PARTNUM x LOOPNUM are 0\n", stdout);
      return CONVERT_DONE;
    }
  }
  Selection selection;
  selection.dims = wanted ? counts : std::nullopt;
  if (const std::optional<int> status = select_frames(options, survey, wanted, job, selection)) {
    return *status;
  }
  job.shape = survey.first_shape.value();
  if (pixel_count(job.shape) == 0) {
    print_no_pixels(options.file, job.shape);
    return CONVERT_FAILED;
  }
  int status = CONVERT_DONE;
  if (!options.each.empty()) {
    status = run_each(options, job, *counts);
  } else {
    status = run_stack(options, job, options.shape.empty() ? std::nullopt : selection.dims,
                       survey.comment_bytes);
  }
  return status == CONVERT_DONE && selection.cut ? CONVERT_FOUND : status;
}

// The crop lies within the frames, as the first one's header tells them; a file whose first frame
// is damaged is told so by the survey instead.
std::optional<int> check_crop(const ConvertOptions& options, const FrameWalk& walk,
                              ConvertJob& job) {
  if (options.crop.empty()) {
    return std::nullopt;
  }
  job.crop = parse_crop(options.crop);
  FrameWalk look = walk;
  const std::optional<WalkedFrame> first = walk_next(look);
  if (!first || first->status != FrameStatus::WHOLE) {
    return std::nullopt;
  }
  const FrameShape shape = frame_shape(first->header);
  const FrameCrop& crop = *job.crop;
  if (std::uint64_t{crop.x} + crop.width <= static_cast<std::uint64_t>(shape.width) &&
      std::uint64_t{crop.y} + crop.height <= static_cast<std::uint64_t>(shape.height)) {
    return std::nullopt;
  }
  print_program_message(CONVERT_PROGRAM, "--crop %s: the frames of %s are %d x %d pixels\n",
                        options.crop.c_str(), options.file.c_str(), shape.width, shape.height);
  return CONVERT_FAILED;
}

int run_request(const ConvertOptions& options) {
  // Declared before the stream, which uses it until it is closed.
  std::vector<char> read_buffer;
  const FilePtr stream = open_his_input(CONVERT_PROGRAM, options.file);
  if (!stream) {
    return CONVERT_FAILED;
  }
  if (try_resize(read_buffer, READ_BUFFER_BYTES)) {
    std::setvbuf(stream.get(), read_buffer.data(), _IOFBF, read_buffer.size());
  }
  if (options.each.empty() &&
      check_stack_output(options.out, options.file, identity_of_stream(stream.get()),
                         options.policy) != CONVERT_DONE) {
    return CONVERT_FAILED;
  }
  std::optional<FrameWalk> walk = start_his_walk(CONVERT_PROGRAM, options.file, stream.get());
  if (!walk) {
    return CONVERT_FAILED;
  }
  ConvertJob job;
  job.input = stream.get();
  job.file = options.file;
  job.compression = compression_of(options);
  job.bigtiff = options.bigtiff;
  if (const std::optional<int> status = check_crop(options, *walk, job)) {
    return *status;
  }
  const bool plain = options.shape.empty() && options.each.empty();
  if (plain && job.compression != Compression::NONE) {
    return convert_in_one_pass(options, job);
  }
  // A TIFF per frame reads its frames through the index that its survey makes.
  IndexedInput indexed;
  std::optional<SourceSurvey> survey;
  if (options.each.empty()) {
    survey = survey_source(*walk);
  } else {
    job.indexed = &indexed;
    survey = survey_indexed(job, indexed);
    if (!survey) {
      return CONVERT_FAILED;
    }
  }
  if (const std::optional<int> status = unusable_file(options, *survey)) {
    return *status;
  }
  return convert_surveyed(options, *survey, job);
}

// What CLI11 cannot say of the options by itself.
void check_combinations(const ConvertOptions& options) {
  if (options.out.empty() && options.each.empty()) {
    throw CLI::RequiredError("OUT.tif (or --each PARTNUM LOOPNUM)");
  }
  // libtiff goes back to the start of the file to finish it: a stream will not do.
  if (options.out == "-") {
    throw CLI::ValidationError("OUT.tif",
                               "- (standard output) cannot take a TIFF, which needs a file it can "
                               "seek in: give a file name");
  }
  if (!options.out.empty() && !has_tiff_extension(options.out)) {
    throw CLI::ValidationError("OUT.tif", options.out + " does not end in .tif or .tiff");
  }
  // ImageJ reads the pages of its hyperstacks as one block of uncompressed pixels.
  if (!options.shape.empty() && options.compress != "none") {
    throw CLI::ExcludesError("--shape", "--compress " + options.compress);
  }
  // Parts and loops are those of PARTNUM and LOOPNUM.
  for (const auto& [option, text] :
       {std::pair{"--parts", &options.parts}, std::pair{"--loops", &options.loops}}) {
    if (!text->empty() && options.shape.empty() && options.each.empty()) {
      throw CLI::RequiresError(option, "--shape or --each");
    }
  }
  if (options.predictor && options.compress == "none") {
    throw CLI::ValidationError("--predictor", "needs --compress deflate or lzw");
  }
}

}  // namespace

int run_convert(const std::vector<std::string>& arguments) {
  ConvertOptions options;
  CLI::App app(DESCRIPTION, CONVERT_PROGRAM);
  describe_options(app, options);
  if (const std::optional<int> status =
          parse_arguments(app, arguments, [&options] { check_combinations(options); },
                          {CONVERT_DONE, CONVERT_FAILED})) {
    return *status;
  }
  quiet_tiff_messages();
  catch_interruptions();
  return run_request(options);
}
