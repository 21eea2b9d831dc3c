#include "convert/convert_command.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "companion/input.hpp"
#include "companion/parse.hpp"
#include "convert/each_run.hpp"
#include "convert/output_check.hpp"
#include "convert/source_frames.hpp"
#include "convert/stack_run.hpp"
#include "his/input_stream.hpp"
#include "layout/split_layout.hpp"
#include "layout/status_text.hpp"
#include "platform/buffer.hpp"
#include "platform/console_text.hpp"
#include "platform/interruption.hpp"

namespace {

// The input's buffer. Frames larger than it go straight into their own buffers; small frames come
// many to a read. Each header the survey walks to refills it: with 1 MiB, the survey of 200 frames
// of 2 MiB read 200 MiB (--each of them took 1.4 times quorvel's split of the file, now 1.0).
constexpr std::size_t READ_BUFFER_BYTES = std::size_t{64} * 1024U;

struct FrameRange {
  std::uint64_t first = 1;
  std::uint64_t last = 0;
};

struct ConvertOptions {
  std::string file;
  std::string out;
  std::vector<std::string> shape;
  std::vector<std::string> each;
  bool make_folders = false;
  std::string frames;
  std::optional<FrameRange> range;
  std::string compress = "none";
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
they differ.

Pages are 16-bit unsigned grayscale; 12-bit frames are widened to the values quorvel writes.
Each page keeps its frame's comment as its PageName tag (up to a first zero byte) and the
frame's x/y offsets as its XPosition and YPosition tags, in pixels (ResolutionUnit none,
XResolution and YResolution 1). The stack is BigTIFF when its pages may pass 4 GiB, classic
TIFF otherwise. --compress deflate uses the horizontal predictor, as does lzw; a --shape
stack stays uncompressed, as ImageJ reads a hyperstack's pixels as one block.

Damage is found before any output takes its name: a damaged file (a frame cut short, a frame
that does not start with "IM", a negative or unknown field, a frame of another shape, stray
bytes after the frames) is reported and nothing is written, unless --keep-going converts the
whole frames before the damage. A plain stack is written as the frames are read, in one pass;
--shape and --each walk the frame headers first. Every output is written beside
its name and takes the name only once whole; an interrupted or failed run leaves the name as
it was (with --each: the files of the frames before the one that failed).
OUT must end in .tif or .tiff. No output may be the HIS file itself, however its name
reaches it; an existing output that is not a TIFF is left as it is unless --force, and
--no-clobber keeps every existing one. With --each every file is checked before the first
is written.

Exit status:
  0  every frame asked for was converted
  1  the file is damaged or empty, or its image_count differs from PARTNUM x LOOPNUM
  2  a usage error, a file that cannot be opened or read, or an output that cannot be written
)";

// "A-B", "A-" (to the last frame) or "A"; frames count from 1.
std::optional<FrameRange> parse_range(const std::string& text) {
  FrameRange range;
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
    range.last = UINT64_MAX;
    return range;
  }
  auto [last_end, last_error] = std::from_chars(next, end, range.last);
  if (last_error != std::errc{} || last_end != end || range.last < range.first) {
    return std::nullopt;
  }
  return range;
}

void describe_options(CLI::App& app, ConvertOptions& options) {
  app.add_option("FILE", options.file, "the HIS file")->required();
  CLI::Option* out = app.add_option("OUT.tif", options.out, "the multi-page TIFF to write");
  CLI::Option* shape =
      app.add_option("--shape", options.shape,
                     "--shape PARTNUM LOOPNUM: the stack as an ImageJ hyperstack of PARTNUM parts "
                     "(t) and LOOPNUM loops (z), after quorvel's count check")
          ->expected(2)
          ->type_name("COUNT")
          ->needs(out);
  CLI::Option* each =
      app.add_option("--each", options.each,
                     "--each PARTNUM LOOPNUM: a TIFF per frame, LLL/raw/aP.tif in the current "
                     "folder, where quorvel writes its images")
          ->expected(2)
          ->type_name("COUNT")
          ->excludes(out)
          ->excludes(shape);
  app.add_flag("--make-folders", options.make_folders,
               "with --each: make the LLL/raw folders that are missing")
      ->needs(each);
  app.add_option("--frames", options.frames,
                 "only frames A to B, from 1 (A-B, A- or A); not with --shape")
      ->type_name("A-B")
      ->excludes(shape)
      ->check([](const std::string& text) {
        return parse_range(text) ? std::string() : "expected A-B, A- or A, with 1 <= A <= B";
      });
  app.add_option("--compress", options.compress, "none (default), deflate or lzw")
      ->type_name("KIND")
      ->check(CLI::IsMember({"none", "deflate", "lzw"}));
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

Compression compression_of(const std::string& name) {
  if (name == "deflate") {
    return Compression::DEFLATE;
  }
  return name == "lzw" ? Compression::LZW : Compression::NONE;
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
// PARTNUM x LOOPNUM frames needs exactly that many.
bool count_check_passes(const Counts& counts, std::uint32_t image_count, const std::string& file) {
  const std::uint64_t product = std::uint64_t{counts.partnum} * counts.loopnum;
  if (product == image_count) {
    return true;
  }
  print_console(stderr,
                "quorvel-convert: the count check fails: %s says image_count %d, but PARTNUM x "
                "LOOPNUM is %d x %d = %llu: nothing written\n",
                file.c_str(), static_cast<std::int32_t>(image_count),
                static_cast<std::int32_t>(counts.partnum),
                static_cast<std::int32_t>(counts.loopnum),
                static_cast<unsigned long long>(product));
  return false;
}

// ImageJ's description of a hyperstack of PARTNUM time points of LOOPNUM slices, the loop
// changing fastest as in the file; 12-bit values are shown over their own range.
std::string imagej_description(const Counts& counts, std::uint64_t pages, Encoding encoding) {
  std::string text = "ImageJ=1.11a\nimages=" + std::to_string(pages) + "\n";
  if (pages == std::uint64_t{counts.partnum} * counts.loopnum) {
    text += "slices=" + std::to_string(counts.loopnum) +
            "\nframes=" + std::to_string(counts.partnum) + "\nhyperstack=true\n";
  }
  text += "mode=grayscale\n";
  if (encoding == Encoding::BITS12) {
    text += "min=0.0\nmax=4095.0\n";
  }
  return text + "loop=false\n";
}

void print_damage(const std::string& file, const WalkedFrame& damage) {
  print_console(stderr, "quorvel-convert: %s is damaged: frame %llu at offset %lld: %s\n",
                file.c_str(), static_cast<unsigned long long>(damage.number),
                static_cast<long long>(damage.offset), describe_status(damage).c_str());
}

// The frames to convert, or a status when there are none to convert: [first, last] within the
// frames wanted, cut at damage only with --keep-going.
struct Selection {
  FrameRange range;
  bool cut = false;  // at damage, with --keep-going
};

std::optional<int> select_frames(const ConvertOptions& options, const SourceSurvey& survey,
                                 std::optional<std::uint64_t> wanted, Selection& selection) {
  FrameRange range = options.range.value_or(FrameRange{1, UINT64_MAX});
  const std::uint64_t limit = wanted.value_or(UINT64_MAX);
  if (range.first > limit) {
    print_console(stderr, "quorvel-convert: --frames %s: image_count is %llu\n",
                  options.frames.c_str(), static_cast<unsigned long long>(limit));
    return CONVERT_FAILED;
  }
  range.last = std::min(range.last, limit);
  if (range.last == UINT64_MAX && !survey.damage) {
    range.last = survey.frames_whole;
  }
  selection.range = range;
  if (range.last <= survey.frames_whole) {
    if (range.last < range.first) {
      print_console(stderr, "quorvel-convert: --frames %s: %s has %llu frames\n",
                    options.frames.c_str(), options.file.c_str(),
                    static_cast<unsigned long long>(survey.frames_whole));
      return CONVERT_FAILED;
    }
    return std::nullopt;
  }
  // Frames are wanted beyond the whole ones.
  if (survey.damage) {
    print_damage(options.file, *survey.damage);
  } else if (wanted) {
    print_console(stderr,
                  "quorvel-convert: %s ends after %llu frames where image_count says %llu\n",
                  options.file.c_str(), static_cast<unsigned long long>(survey.frames_whole),
                  static_cast<unsigned long long>(*wanted));
  } else {
    print_console(stderr, "quorvel-convert: --frames %s: %s has %llu frames\n",
                  options.frames.c_str(), options.file.c_str(),
                  static_cast<unsigned long long>(survey.frames_whole));
    return CONVERT_FAILED;
  }
  if (!options.keep_going || range.first > survey.frames_whole) {
    std::fputs("quorvel-convert: nothing written\n", stderr);
    return CONVERT_FOUND;
  }
  selection.range.last = survey.frames_whole;
  selection.cut = true;
  print_console(stderr, "quorvel-convert: --keep-going: converting frames %llu to %llu\n",
                static_cast<unsigned long long>(range.first),
                static_cast<unsigned long long>(survey.frames_whole));
  return std::nullopt;
}

// "W x H, 16-bit" or "W x H, 12-bit values widened to 16-bit".
std::string shape_text(const FrameShape& shape) {
  const char* bits =
      encoding_of(shape.type) == Encoding::BITS12 ? "12-bit values widened to 16-bit" : "16-bit";
  return std::to_string(shape.width) + " x " + std::to_string(shape.height) + ", " + bits;
}

std::string pages_text(const ConvertJob& job) {
  return std::to_string(job.count) + (job.count == 1 ? " frame" : " frames") + " of " +
         shape_text(job.shape);
}

void print_stack_written(const ConvertOptions& options, const ConvertJob& job,
                         const std::optional<Counts>& counts, TiffFormat format) {
  std::string text = "wrote " + options.out + ": " + pages_text(job) + ", " + options.compress +
                     (format == TiffFormat::BIG ? ", BigTIFF" : "");
  if (counts) {
    text += ", an ImageJ hyperstack of " + std::to_string(counts->partnum) + " parts (t) x " +
            std::to_string(counts->loopnum) + " loops (z)";
  }
  print_console_text(stdout, text + "\n");
}

int run_stack(const ConvertOptions& options, const ConvertJob& job,
              const std::optional<Counts>& counts, std::uint64_t comment_bytes) {
  StackOutput output;
  output.name = options.out;
  output.format = tiff_format_for(job.count, static_cast<std::uint32_t>(job.shape.width),
                                  static_cast<std::uint32_t>(job.shape.height), comment_bytes);
  if (counts) {
    output.description =
        imagej_description(*counts, job.count, encoding_of(job.shape.type).value());
  }
  const int status = write_stack(job, output);
  if (status == CONVERT_DONE) {
    print_stack_written(options, job, counts, output.format);
  }
  return status;
}

int run_each(const ConvertOptions& options, const ConvertJob& job, const Counts& counts) {
  const EachLayout layout{counts.partnum, counts.loopnum, options.make_folders};
  const RunNames names{.partnum = counts.partnum,
                       .loopnum = counts.loopnum,
                       .first = job.first - 1,
                       .count = job.count,
                       .extension = "tif"};
  int status =
      check_each_outputs(names, options.file, identity_of_stream(job.input), options.policy);
  if (status == CONVERT_DONE) {
    status = prepare_loop_folders(job, layout);
  }
  if (status == CONVERT_DONE) {
    status = write_each(job, layout);
  }
  if (status == CONVERT_DONE) {
    const ImagePlace first = image_place(job.first - 1, counts.loopnum);
    const ImagePlace last = image_place(job.first - 1 + job.count - 1, counts.loopnum);
    print_console_text(stdout, "wrote " + std::to_string(job.count) +
                                   (job.count == 1 ? " TIFF file" : " TIFF files") +
                                   ", frames of " + shape_text(job.shape) + ", " +
                                   make_tif_name(first.loop, first.part, counts.partnum) + " to " +
                                   make_tif_name(last.loop, last.part, counts.partnum) + "\n");
  }
  return status;
}

// A file that cannot be read through, or holds no frames.
std::optional<int> unusable_file(const ConvertOptions& options, const SourceSurvey& survey) {
  if (survey.damage && survey.damage->status == FrameStatus::READ_ERROR) {
    print_console(stderr, "quorvel-convert: cannot read %s at offset %lld\n", options.file.c_str(),
                  static_cast<long long>(survey.damage->offset));
    return CONVERT_FAILED;
  }
  if (survey.frames_whole == 0 && !survey.damage) {
    print_console(stderr, "quorvel-convert: %s holds no frames: nothing written\n",
                  options.file.c_str());
    return CONVERT_FOUND;
  }
  return std::nullopt;
}

// A plain stack needs no count and no layout: its pages are written as the frames are read, and
// the stack is dropped when what the pass found says so.
int convert_in_one_pass(const ConvertOptions& options, ConvertJob& job) {
  const FrameRange range = options.range.value_or(FrameRange{1, UINT64_MAX});
  job.first = range.first;
  job.count = range.last == UINT64_MAX ? UINT64_MAX : range.last - range.first + 1;
  bool cut = false;
  const StackVerdict verdict = [&options, &cut](const SourceSurvey& seen) -> std::optional<int> {
    if (const std::optional<int> status = unusable_file(options, seen)) {
      return status;
    }
    Selection selection;
    if (const std::optional<int> status = select_frames(options, seen, std::nullopt, selection)) {
      return status;
    }
    cut = selection.cut;
    return std::nullopt;
  };
  StackWritten written;
  const int status = write_stack_in_one_pass(job, options.out, verdict, written);
  if (status != CONVERT_DONE) {
    return status;
  }
  job.count = written.pages;
  job.shape = written.shape;
  print_stack_written(options, job, std::nullopt, written.format);
  return cut ? CONVERT_FOUND : CONVERT_DONE;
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
  if (const std::optional<int> status = select_frames(options, survey, wanted, selection)) {
    return *status;
  }
  job.first = selection.range.first;
  job.count = selection.range.last - selection.range.first + 1;
  job.shape = survey.first_shape.value();
  if (pixel_count(job.shape) == 0) {
    print_no_pixels(options.file, job.shape);
    return CONVERT_FAILED;
  }
  const int status = options.each.empty() ? run_stack(options, job, counts, survey.comment_bytes)
                                          : run_each(options, job, *counts);
  return status == CONVERT_DONE && selection.cut ? CONVERT_FOUND : status;
}

int run_request(const ConvertOptions& options) {
  // Declared before the stream, which uses it until it is closed.
  std::vector<char> read_buffer;
  const FilePtr stream = open_his_input("quorvel-convert", options.file);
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
  std::optional<FrameWalk> walk = start_his_walk("quorvel-convert", options.file, stream.get());
  if (!walk) {
    return CONVERT_FAILED;
  }
  ConvertJob job;
  job.input = stream.get();
  job.file = options.file;
  job.compression = compression_of(options.compress);
  if (options.shape.empty() && options.each.empty()) {
    return convert_in_one_pass(options, job);
  }
  const SourceSurvey survey = survey_source(*walk);
  if (const std::optional<int> status = unusable_file(options, survey)) {
    return *status;
  }
  return convert_surveyed(options, survey, job);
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
}

}  // namespace

int run_convert(const std::vector<std::string>& arguments) {
  ConvertOptions options;
  CLI::App app(DESCRIPTION, "quorvel-convert");
  describe_options(app, options);
  if (const std::optional<int> status =
          parse_arguments(app, arguments, [&options] { check_combinations(options); },
                          {CONVERT_DONE, CONVERT_FAILED})) {
    return *status;
  }
  if (!options.frames.empty()) {
    options.range = parse_range(options.frames);
  }
  quiet_tiff_messages();
  catch_interruptions();
  return run_request(options);
}
