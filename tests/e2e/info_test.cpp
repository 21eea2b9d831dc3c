// quorvel-info run as a user runs it: its summary, frame list and JSON, the pictures it writes
// (decoded back), its plan against what quorvel then does, and its exit statuses.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_fixture.hpp"
#include "full_disk.hpp"
#include "small_disk.hpp"

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace fs = std::filesystem;

// quorvel-info's own suite, in the working directory quorvel's suite has.
class QuorvelInfo : public QuorvelRun {};

namespace {

// Three 12-bit frames of 4 x 2 pixels: 79, 76 and 76 bytes.
std::vector<FrameSpec> three_frames() {
  std::vector<FrameSpec> frames = frame_sequence(3, 6, 4, 2);
  frames[0].comment = "abc";
  frames[0].x_offset = 0x8001;
  frames[0].y_offset = 7;
  return frames;
}

// The same file cut 5 bytes short of its end.
Bytes cut_file() {
  Bytes bytes = encode_file(three_frames());
  bytes.resize(bytes.size() - 5);
  return bytes;
}

const std::string CLEAN_SUMMARY =
    "file:               in.his\n"
    "size:               231 bytes\n"
    "frames found:       3\n"
    "image_count:        3 (first header; matches the frames found)\n"
    "encoding:           12-bit packed (type 6)\n"
    "width x height:     4 x 2\n"
    "bytes per frame:    79 in the first frame: 64 of header, 3 of comment, 12 of pixel data\n"
    "x/y offsets:        32769 / 7\n"
    "comment:            \"abc\"\n"
    "partnum x loopnum:  1 x 3, 3 x 1\n"
    "damage:             none\n";

TEST_F(QuorvelInfo, SummarisesAWholeFile) {
  put_file(encode_file(three_frames()));
  expect_run(info({"in.his"}), 0, CLEAN_SUMMARY, "");
}

TEST_F(QuorvelInfo, ReportsDamageAndACountMismatchWithStatus1) {
  put_file(cut_file());
  expect_run(info({"in.his", "--frames"}), 1,
             "file:               in.his\n"
             "size:               226 bytes\n"
             "frames found:       2\n"
             "image_count:        3 (first header; does not match the 2 frames found)\n"
             "encoding:           12-bit packed (type 6)\n"
             "width x height:     4 x 2\n"
             "bytes per frame:    79 in the first frame: 64 of header, 3 of comment, 12 of pixel "
             "data\n"
             "x/y offsets:        32769 / 7\n"
             "comment:            \"abc\"\n"
             "partnum x loopnum:  1 x 2, 2 x 1\n"
             "damage:             frame 3 at offset 155: cut in its pixel data: 5 of its 76 bytes "
             "missing\n"
             "\n"
             "  frame         offset comment  width height  type x_offset y_offset  status\n"
             "      1              0       3      4      2     6    32769        7  whole\n"
             "      2             79       0      4      2     6        0        0  whole\n"
             "      3            155       0      4      2     6        0        0  cut in its "
             "pixel data: 5 of its 76 bytes missing\n",
             "");
  // A whole file whose header claims more frames than it holds.
  std::vector<FrameSpec> frames = three_frames();
  frames[0].image_count = 200;
  put_file(encode_file(frames));
  const ToolRun mismatch = info({"in.his"});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.out.find("\nimage_count:        200 (first header; does not match the 3 "
                              "frames found)\n"),
            std::string::npos)
      << mismatch.out;
}

TEST_F(QuorvelInfo, UsageErrorsAndUnreadableFilesGiveStatus2) {
  put_file(encode_file(three_frames()));
  fs::create_directory(dir() / "folder.his");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"in.his", "--bogus"},
           {"in.his", "extra.his"},
           {"in.his", "--frame", "2"},
           {"in.his", "--png", "a.png", "--frame", "0"},
           {"in.his", "--sheet", "s.png", "--max", "0"},
           {"in.his", "--sheet", "s.png", "--max", "1001"},
           {"in.his", "--png", "a.png", "--sheet", "b.png"},
           {"in.his", "--plan", "2"},
           {"in.his", "--make-folders"},
       }) {
    const ToolRun result = info(args);
    EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
  expect_run(info({"missing.his"}), 2, "", "quorvel-info: cannot open missing.his\n");
  expect_run(info({"folder.his"}), 2, "", "quorvel-info: cannot open folder.his\n");
  expect_run(info({"--version"}), 0, std::string("quorvel-info ") + QUORVEL_VERSION + "\n", "");
  const ToolRun help = info({"--help"});
  EXPECT_EQ(help.status, 0);
  // The statuses name every report that ends with one of its own.
  for (const char* part :
       {"Usage: quorvel-info [OPTIONS] FILE", "0.5 % and 99.5 % percentiles", "Exit status:\n  0 ",
        "\n  1 ", "\n  2 ", "with --stats or --plot the file has frames",
        "or with --stats or --plot no frames\n     with values"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

// Bytes back from text made by mapping each byte to the character of the same code.
std::string latin1_bytes(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes += utf8[i];
    } else {
      EXPECT_TRUE(lead == 0xC2 || lead == 0xC3) << "beyond U+00FF";
      bytes += static_cast<char>((lead & 0x03U) << 6U | (static_cast<unsigned>(utf8[++i]) & 0x3FU));
    }
  }
  return bytes;
}

TEST_F(QuorvelInfo, JsonParsesBackWithEveryCommentByteExact) {
  std::vector<FrameSpec> frames = three_frames();
  frames[0].comment.clear();
  for (int byte = 255; byte >= 0; --byte) {
    frames[0].comment += static_cast<char>(byte);
  }
  frames[0].comment += R"("\"\)";
  Bytes bytes = encode_file(frames);
  bytes.resize(bytes.size() - 5);
  put_file(bytes);
  const ToolRun result = info({"in.his", "--json", "--frames"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["file"], "in.his");
  EXPECT_EQ(document["frames_found"], 2);
  EXPECT_EQ(document["image_count"], 3);
  EXPECT_EQ(document["image_count_matches"], false);
  EXPECT_EQ(document["first_frame"]["comment_length"], 260);
  EXPECT_EQ(latin1_bytes(document["first_frame"]["comment"]), frames[0].comment);
  EXPECT_EQ(document["partnum_loopnum"],
            nlohmann::json::parse(R"([{"partnum":1,"loopnum":2},{"partnum":2,"loopnum":1}])"));
  ASSERT_EQ(document["damage"].size(), 1U);
  const nlohmann::json& damage = document["damage"][0];
  EXPECT_EQ(damage["frame"], 3);
  EXPECT_EQ(damage["offset"], 64 + 260 + 12 + 76);
  EXPECT_EQ(damage["status"], "cut_pixels");
  EXPECT_EQ(damage["missing_bytes"], 5);
  EXPECT_EQ(document["status"], 1);
  ASSERT_EQ(document["frames"].size(), 3U);
  EXPECT_EQ(document["frames"][0]["comment_length"], 260);
  EXPECT_EQ(document["frames"][1]["status"], "whole");
  EXPECT_EQ(document["frames"][2], damage);
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The PNG decoded, a byte per channel, when it has `wanted` channels (1 gray, 3 red, green and
// blue); an empty picture otherwise.
Picture decode_png(const fs::path& path, int wanted = 1) {
  const Bytes bytes = read_bytes(path);
  Picture picture;
  int channels = 0;
  stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                                        &picture.width, &picture.height, &channels, 0);
  if (data == nullptr || channels != wanted) {
    stbi_image_free(data);
    return {};
  }
  picture.pixels.assign(
      data, data + static_cast<std::ptrdiff_t>(picture.width) * picture.height * channels);
  stbi_image_free(data);
  return picture;
}

// The stretch worked out by sorting: black at rank n x 5 / 1000, white at the rank as far from the
// top, rounded in between.
std::vector<std::uint8_t> stretched_by_sorting(const std::vector<std::uint16_t>& values) {
  std::vector<std::uint16_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t cut = sorted.size() * 5 / 1000;
  const unsigned low = sorted[cut];
  const unsigned high = sorted[sorted.size() - 1 - cut];
  std::vector<std::uint8_t> out;
  for (const unsigned value : values) {
    if (value <= low) {
      out.push_back(0);
    } else if (value >= high) {
      out.push_back(255);
    } else {
      out.push_back(
          static_cast<std::uint8_t>((255 * (value - low) + (high - low) / 2) / (high - low)));
    }
  }
  return out;
}

TEST_F(QuorvelInfo, PngIsTheFrameStretchedBetweenItsPercentiles) {
  struct Case {
    const char* what;
    std::int16_t type;
    std::int16_t width;
    std::int16_t height;
    std::vector<std::uint16_t> pixels;   // empty: a pattern of the frame's size
    std::vector<std::uint8_t> expected;  // empty: by sorting
  };
  const Case cases[] = {
      {"12-bit, three values", 6, 3, 1, {0, 2048, 4095}, {0, 128, 255}},
      {"16-bit, three values", 2, 1, 3, {1000, 33000, 65000}, {0, 128, 255}},
      // Flat frames: nothing to stretch, each drawn at its value's place in the encoding's range.
      {"1 x 1", 2, 1, 1, {4660}, {18}},
      {"12-bit, all saturated", 6, 2, 2, {4095, 4095, 4095, 4095}, {255, 255, 255, 255}},
      {"16-bit, all saturated", 2, 2, 1, {65535, 65535}, {255, 255}},
      {"12-bit, all 0", 6, 2, 1, {0, 0}, {0, 0}},
      {"12-bit, flat in the middle", 6, 2, 1, {2048, 2048}, {128, 128}},
      {"12-bit, odd count", 6, 5, 3, {}, {}},
      {"16-bit, odd size", 2, 7, 5, {}, {}},
      {"12-bit, values cut at both ends", 6, 41, 29, {}, {}},
      {"16-bit, values cut at both ends", 2, 41, 29, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FrameSpec> frames = frame_sequence(2, c.type, c.width, c.height);
    if (!c.pixels.empty()) {
      frames[1].pixels = c.pixels;
    }
    put_file(encode_file(frames));
    const ToolRun result = info({"in.his", "--png", "out.png", "--frame", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("frame 2 of in.his: ", 0), 0U) << result.out;
    // The last pixel of an odd 12-bit count has only its high byte in the file.
    std::vector<std::uint16_t> values = frames[1].pixels;
    if (c.type == 6 && values.size() % 2 != 0) {
      values.back() = static_cast<std::uint16_t>(values.back() & 0xFF0U);
    }
    const Picture picture = decode_png(dir() / "out.png");
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.pixels, c.expected.empty() ? stretched_by_sorting(values) : c.expected);
  }
}

TEST_F(QuorvelInfo, PngOfAFrameItCannotReadWritesNothing) {
  put_file(cut_file());
  expect_run(info({"in.his", "--png", "out.png", "--frame", "9"}), 2, "",
             "quorvel-info: in.his has no frame 9: it holds 2 whole frames, then frame 3 at offset "
             "155: cut in its pixel data: 5 of its 76 bytes missing\n");
  expect_run(info({"in.his", "--png", "out.png", "--frame", "3"}), 2, "",
             "quorvel-info: frame 3 cannot be shown: cut in its pixel data: 5 of its 76 bytes "
             "missing\n");
  EXPECT_FALSE(fs::exists(dir() / "out.png"));
}

TEST_F(QuorvelInfo, PicturesThatCannotBeWrittenFailWithStatus2) {
  put_file(encode_file(three_frames()));
  fs::create_directory(dir() / "taken.png");
  const ToolRun folder = info({"in.his", "--png", "taken.png"});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err.rfind("quorvel-info: cannot write taken.png: ", 0), 0U) << folder.err;
#ifndef _WIN32
  fs::create_symlink("/dev/full", dir() / "full.png");
  expect_run(info({"in.his", "--sheet", "full.png"}), 2, "",
             "quorvel-info: cannot write full.png: No space left on device\n");
#endif
}

TEST_F(QuorvelInfo, ReadsAndWritesNamesInAnyScript) {
  const std::string input = "測定 Müller Проба.his";
  write_bytes(dir() / utf8_path(input), encode_file(three_frames()));
  const ToolRun summary = info({input});
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.out.substr(0, summary.out.find('\n') + 1),
            "file:               " + shown_name(input) + "\n");
  const std::u8string name = u8"Bild-\u00E4-\u65E5\u672C.png";
  const std::string utf8(name.begin(), name.end());
  const ToolRun result = info({input, "--png", utf8});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(decode_png(dir() / fs::path(name)).width, 4);
}

TEST_F(QuorvelInfo, PictureOntoALinkIntoAFullDiskKeepsTheLinkAndTheOldPicture) {
  // A small picture fails at the flush of the close, a large one at its write.
  std::vector<FrameSpec> large = frame_sequence(1, 2, 200, 200);
  large[0].pixels = pattern_pixels(large[0].pixels.size(), 7, 65536);
  const SmallFileSystem disk(dir() / "disk", "64k");
  if (!disk.mounted()) {
    GTEST_SKIP() << "no file system can be mounted here; the link to a full device stands in";
  }
  const Bytes old_picture(100, 0x5A);
  write_bytes(dir() / "disk" / "old.png", old_picture);
  ASSERT_TRUE(disk.fill("filler"));
  fs::create_symlink(fs::path("disk") / "old.png", dir() / "out.png");
  for (const std::vector<FrameSpec>& frames : {three_frames(), large}) {
    SCOPED_TRACE(frames[0].width);
    put_file(encode_file(frames));
    expect_run(info({"in.his", "--png", "out.png"}), 2, "",
               "quorvel-info: cannot write out.png: No space left on device\n");
    EXPECT_EQ(fs::read_symlink(dir() / "out.png"), fs::path("disk") / "old.png");
    EXPECT_EQ(read_bytes(dir() / "disk" / "old.png"), old_picture);
    EXPECT_EQ(names_in(dir() / "disk"), (Names{"filler", "old.png"}));
  }
}

// Wherever the tests run, also under wine, whose Windows programs see the link as the device.
TEST_F(QuorvelInfo, PictureOntoALinkToAFullDeviceFailsAndKeepsTheLink) {
  const FullDiskDir full_disk;
  if (!full_disk.made()) {
    GTEST_SKIP() << "no device here that stands in for a full disk";
  }
  write_bytes(full_disk.path() / "in.his", encode_file(three_frames()));
  const std::string image = native_name("001/raw/a1.img");
  for (const char* option : {"--png", "--sheet"}) {
    SCOPED_TRACE(option);
    expect_run(run_info_in(full_disk.path(), {"in.his", option, image}), 2, "",
               "quorvel-info: cannot write " + image + ": No space left on device\n");
    // The link is there still, and nothing beside it (Windows cannot tell it from a file).
    EXPECT_EQ(names_in(full_disk.path() / "001" / "raw"), Names{"a1.img"});
  }
}

#ifdef _WIN32
const std::string NULL_DEVICE = "NUL";
#else
const std::string NULL_DEVICE = "/dev/null";
#endif

// Makes a device like /dev/full under name, which only root can; false where none is made.
bool make_full_device(const fs::path& name) {
#ifdef _WIN32
  (void)name;
  return false;
#else
  struct stat full {};
  return stat("/dev/full", &full) == 0 && mknod(name.c_str(), S_IFCHR | 0666, full.st_rdev) == 0;
#endif
}

// A device, a pipe or a FIFO can be neither measured nor walked twice: the line that says so
// carries the program's name, as every other line of the companion programs does.
TEST_F(QuorvelInfo, CompanionsRefuseAnInputThatIsNoRegularFileWithTheirPrefix) {
  for (const std::string program : {"quorvel-info", "quorvel-convert"}) {
    SCOPED_TRACE(program);
    const ToolRun result = program == "quorvel-info"
                               ? info({NULL_DEVICE})
                               : run_convert_in(dir(), {NULL_DEVICE, "out.tif"});
    std::string err = program;
    err.append(": ").append(NULL_DEVICE);
    err.append(" is a pipe or a device, not a regular file: save it to a file first\n");
    err.append(program).append(": cannot open ").append(NULL_DEVICE).append("\n");
    expect_run(result, 2, "", err);
  }
  EXPECT_EQ(names_in(dir()), Names{});
}

TEST_F(QuorvelInfo, PictureOntoADeviceIsWrittenIntoItAndTheDeviceStays) {
  put_file(encode_file(three_frames()));
  const ToolRun null = info({"in.his", "--png", NULL_DEVICE});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(null.out.ends_with("\nwritten to " + NULL_DEVICE + "\n")) << null.out;
  EXPECT_EQ(names_in(dir()), Names{"in.his"});
  // One in the working folder, which the tool could remove.
  if (!make_full_device(dir() / "full.png")) {
    GTEST_SKIP() << "no device can be made here; the link to a full device stands in";
  }
  const ToolRun full = info({"in.his", "--sheet", "full.png"});
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err.rfind("quorvel-info: cannot write full.png: ", 0), 0U) << full.err;
  EXPECT_TRUE(fs::is_character_file(dir() / "full.png"));
  EXPECT_EQ(names_in(dir()), (Names{"full.png", "in.his"}));
}

#ifndef _WIN32
// Links to pictures, name and target (from the link's folder) in the order they are made.
using Links = std::vector<std::pair<std::string, std::string>>;

// The links of the pictures in folder: one from another folder, an absolute one to another link,
// and one to a picture not made yet. The build makes the same for wine (tests/CMakeLists.txt).
Links picture_links(const fs::path& folder) {
  return {{"links/relative.png", "../pictures/old.png"},
          {"absolute.png", (folder / "hop.png").string()},
          {"hop.png", "pictures/old.png"},
          {"dangling.png", "pictures/new.png"}};
}
#endif

// A working folder with picture_links() in it. A Windows program under wine can make no link: there
// it is the folder the build made on its Linux host, for one test at a time, and on Windows itself
// there is none. Anything but the links is removed when it goes out of scope.
class PictureLinkDir {
 public:
  PictureLinkDir() {
#ifdef _WIN32
#ifdef QUORVEL_PICTURE_LINK_DIR
    const std::optional<fs::path> host = windows_name_of(QUORVEL_PICTURE_LINK_DIR);
    made_ = host.has_value();
    path_ = host.value_or(fs::path());
#endif
#else
    path_ = scratch_.path();
    for (const auto& [name, target] : picture_links(path_)) {
      fs::create_directories((path_ / name).parent_path());
      fs::create_symlink(target, path_ / name);
    }
    made_ = true;
#endif
    clear();
  }
  ~PictureLinkDir() {
    clear();
  }
  PictureLinkDir(const PictureLinkDir&) = delete;
  PictureLinkDir& operator=(const PictureLinkDir&) = delete;
  PictureLinkDir(PictureLinkDir&&) = delete;
  PictureLinkDir& operator=(PictureLinkDir&&) = delete;

  [[nodiscard]] bool made() const {
    return made_;
  }
  [[nodiscard]] const fs::path& path() const {
    return path_;
  }

 private:
  void clear() const {
    if (made_) {
      std::error_code ignored;
      fs::remove_all(path_ / "pictures", ignored);
      fs::remove(path_ / "in.his", ignored);
    }
  }

#ifndef _WIN32
  ScratchDir scratch_;
#endif
  fs::path path_;
  bool made_ = false;
};

TEST_F(QuorvelInfo, PictureReplacesTheFileItsLinksLeadToAndKeepsThem) {
  struct Case {
    const char* out;   // the name given to --png
    bool linked;       // whether it is one of picture_links()
    const char* file;  // the file that gets the picture
    bool existed;      // whether the file was there before
  };
  const std::array<Case, 5> cases = {{
      {"pictures/old.png", false, "pictures/old.png", true},
      {"pictures/new.png", false, "pictures/new.png", false},
      {"links/relative.png", true, "pictures/old.png", true},
      {"absolute.png", true, "pictures/old.png", true},
      {"dangling.png", true, "pictures/new.png", false},
  }};
  const PictureLinkDir links;
  const fs::path folder = links.made() ? links.path() : dir();
  // The permissions a new file gets here.
  write_bytes(folder / "plain", Bytes{});
  const fs::perms plain = fs::status(folder / "plain").permissions();
  fs::remove(folder / "plain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    fs::remove_all(folder / "pictures");
    fs::create_directory(folder / "pictures");
    write_bytes(folder / "pictures" / "old.png", Bytes(100, 0x5A));
    // Only where the link is seen: nowhere without links, and wine shows a Windows program no link
    // that leads nowhere.
    const fs::path out = folder / c.out;
    if (c.linked &&
        !(links.made() && names_in(out.parent_path()).contains(out.filename().string()))) {
      continue;
    }
    // Permissions the replaced file keeps (on Windows, whatever it takes of them).
    fs::permissions(folder / "pictures" / "old.png",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::perms old = fs::status(folder / "pictures" / "old.png").permissions();
    write_bytes(folder / "in.his", encode_file(three_frames()));
    const Names names = names_in(folder);
    const ToolRun result = run_info_in(folder, {"in.his", "--png", c.out});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with("\nwritten to " + std::string(c.out) + "\n")) << result.out;
    // A link replaced in place of its target would leave the old picture there, or no new one.
    EXPECT_EQ(decode_png(folder / c.file).width, 4);
    EXPECT_EQ(fs::status(folder / c.file).permissions(), c.existed ? old : plain);
    EXPECT_EQ(names_in(folder / "pictures"),
              c.existed ? Names{"old.png"} : (Names{"new.png", "old.png"}));
    // Nothing is left beside the links either (the picture's own folder shows a link to it).
    if (c.linked) {
      EXPECT_EQ(names_in(folder), names);
      EXPECT_EQ(names_in(folder / "links"), Names{"relative.png"});
    }
  }
}

// Frame k of these 8 x 6 frames is 0 but for the largest value at (k, 0).
std::vector<FrameSpec> dot_frames(std::size_t count) {
  std::vector<FrameSpec> frames = frame_sequence(count, 6, 8, 6);
  for (std::size_t k = 0; k < count; ++k) {
    frames[k].pixels.assign(48, 0);
    frames[k].pixels[k] = 4095;
  }
  return frames;
}

std::uint8_t at(const Picture& picture, int x, int y) {
  return picture.pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                           static_cast<std::size_t>(x));
}

TEST_F(QuorvelInfo, SheetTilesTheFramesInOrderWithTheirNumbers) {
  // Five frames and a sixth cut short: 3 tiles a row, 8 x 6 frames enlarged 16 times into tiles
  // of 128 x 110 pixels (96 rows of picture, 14 of number) with 4 pixels between them.
  Bytes bytes = encode_file(dot_frames(6));
  bytes.resize(bytes.size() - 1);
  put_file(bytes);
  const ToolRun result = info({"in.his", "--sheet", "sheet.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "quorvel-info: frame 6 cannot be read (cut in its pixel data: 1 of its 136 bytes "
            "missing): its tile is empty\n");
  EXPECT_EQ(result.out,
            "contact sheet of in.his: frames 1 to 6 in file order, 3 per row, each numbered below "
            "its tile\n"
            "each frame enlarged 16 times into a tile of 128 x 110 pixels and stretched between "
            "its own 0.5 % and 99.5 % percentiles\n"
            "empty tiles: 1\n"
            "written to sheet.png (400 x 232 pixels)\n");
  const Picture sheet = decode_png(dir() / "sheet.png");
  ASSERT_EQ(sheet.width, 400);
  ASSERT_EQ(sheet.height, 232);
  for (int tile = 0; tile < 6; ++tile) {
    SCOPED_TRACE(tile);
    const int left = 4 + tile % 3 * 132;
    const int top = 4 + tile / 3 * 114;
    // The middle of the source pixel (tile, 0) and of the one right of it.
    EXPECT_EQ(at(sheet, left + 16 * tile + 8, top + 8), tile < 5 ? 255 : 48);
    EXPECT_EQ(at(sheet, left + 16 * tile + 24, top + 8), tile < 5 ? 0 : 48);
    int ink = 0;
    for (int y = top + 96; y < top + 110; ++y) {
      for (int x = left; x < left + 128; ++x) {
        ink += at(sheet, x, y) == 224 ? 1 : 0;
      }
    }
    // One digit of 8 (a "1") to 12 (a "6") cells of 2 x 2 pixels.
    constexpr std::array<int, 6> CELLS{8, 11, 11, 9, 11, 12};
    EXPECT_EQ(ink, 4 * CELLS.at(static_cast<std::size_t>(tile)));
  }
}

TEST_F(QuorvelInfo, SheetShrinksLargeFramesByAveragingBlocks) {
  // 300 x 3 pixels shrink by 3 into 100 x 1: every block of 0, 0 and 4095 averages 1365, which
  // the stretch from 0 to 4095 makes 85.
  FrameSpec frame = frame_sequence(1, 6, 300, 3).front();
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    frame.pixels[i] = i % 3 == 2 ? 4095 : 0;
  }
  put_file(encode_frame(frame));
  const ToolRun result = info({"in.his", "--sheet", "sheet.png", "--max", "5"});
  EXPECT_EQ(result.status, 0) << result.err;
  const Picture sheet = decode_png(dir() / "sheet.png");
  ASSERT_EQ(sheet.width, 4 + 100 + 4);
  ASSERT_EQ(sheet.height, 4 + 1 + 14 + 4);
  for (int x = 4; x < 104; ++x) {
    EXPECT_EQ(at(sheet, x, 4), 85) << x;
  }
}

// A flat frame (or one flat but for a few values beyond its percentiles) says so, and where it is
// drawn, and the sheet draws it the same: a dark frame black, a saturated one white.
TEST_F(QuorvelInfo, DrawsAFlatFrameAtItsValue) {
  std::vector<FrameSpec> frames = frame_sequence(3, 6, 4, 2);
  frames[0].pixels.assign(8, 0);
  frames[1].pixels.assign(8, 4095);
  frames[2].pixels.assign(8, 1024);
  put_file(encode_file(frames));
  expect_run(info({"in.his", "--png", "out.png", "--frame", "2"}), 0,
             "frame 2 of in.his: 4 x 2 pixels, 12-bit packed; value 4095 at the 0.5 % and the "
             "99.5 % percentile: flat, drawn at its place from black at 0 to white at 4095 (gray "
             "255)\nwritten to out.png\n",
             "");
  EXPECT_EQ(decode_png(dir() / "out.png").pixels, std::vector<std::uint8_t>(8, 255));
  // 4 x 2 frames are enlarged 32 times into tiles of 128 x 64 pixels, 2 a row.
  ASSERT_EQ(info({"in.his", "--sheet", "sheet.png"}).status, 0);
  const Picture sheet = decode_png(dir() / "sheet.png");
  ASSERT_EQ(sheet.width, 4 + 2 * 132);
  for (int tile = 0; tile < 3; ++tile) {
    SCOPED_TRACE(tile);
    const int left = 4 + tile % 2 * 132;
    const int top = 4 + tile / 2 * (64 + 14 + 4);
    const std::array<std::uint8_t, 3> shades{0, 255, 64};
    EXPECT_EQ(at(sheet, left, top), shades.at(static_cast<std::size_t>(tile)));
    EXPECT_EQ(at(sheet, left + 127, top + 63), shades.at(static_cast<std::size_t>(tile)));
  }
}

TEST_F(QuorvelInfo, PlanForetellsTheSplitAndMakesTheFoldersItNeeds) {
  const std::vector<FrameSpec> frames = frame_sequence(6, 6, 4, 2);
  put_file(encode_file(frames));
  const std::string command = "command:            quorvel in.his 2 3\n";
  const std::string head =
      "count check:        passes: partnum 2 x loopnum 3 = 6 shots, "
      "image_count 6\n"
      "images:             6, from " +
      native_name("001/raw/a1.img") + " to " + native_name("003/raw/a2.img") +
      "\nloop folders:       3, from " + native_name("001/raw") + " to " + native_name("003/raw") +
      "\n";
  expect_run(info({"in.his", "--plan", "2", "3"}), 1,
             command + head + "missing folders:    3: " + native_name("001/raw 002/raw 003/raw") +
                 "\noverwritten images: 0\n"
                 "outcome:            quorvel would write 0 images and stop at " +
                 native_name("001/raw/a1.img") +
                 ": its folder is missing (--make-folders makes the missing folders)\n",
             "");
  const ToolRun json = info({"in.his", "--plan", "-1", "-6", "--json"});
  EXPECT_EQ(json.status, 1);
  const nlohmann::json plan = nlohmann::json::parse(json.out);
  EXPECT_EQ(plan["partnum"], 4294967295U);
  EXPECT_EQ(plan["shots"], 6);
  EXPECT_EQ(plan["count_check"], "passes");
  EXPECT_EQ(plan["last_image"], native_name("006/raw/a0000001.img"));
  EXPECT_EQ(plan["missing_folders"].size(), 6U);
  EXPECT_EQ(plan["images_written"], 0);
  EXPECT_EQ(plan["status"], 1);
  expect_run(info({"in.his", "--plan", "2", "4", "--make-folders"}), 2,
             "command:            quorvel in.his 2 4\n"
             "count check:        fails: partnum 2 x loopnum 4 = 8 shots, image_count 6\n"
             "images:             6, from " +
                 native_name("001/raw/a1.img") + " to " + native_name("002/raw/a2.img") +
                 "\nloop folders:       4, from " + native_name("001/raw") + " to " +
                 native_name("004/raw") +
                 "\nmissing folders:    4: " + native_name("001/raw 002/raw 003/raw 004/raw") +
                 "\noverwritten images: 0\n"
                 "outcome:            quorvel would stop at the count check and write nothing\n",
             "quorvel-info: no folder made: quorvel would write nothing with these arguments\n");
  EXPECT_FALSE(fs::exists(dir() / "001"));
  expect_run(info({"in.his", "--plan", "2", "3", "--make-folders"}), 0,
             command + head +
                 "missing folders:    none\nfolders made:       3\noverwritten images: 0\n"
                 "outcome:            quorvel would write all 6 images\n",
             "");
  // What the plan said holds: quorvel writes every image, and a second plan sees them.
  EXPECT_EQ(run({"in.his", "2", "3"}).status, 0);
  expect_run(info({"in.his", "--plan", "2", "3"}), 0,
             command + head +
                 "missing folders:    none\noverwritten images: 6\n"
                 "outcome:            quorvel would write all 6 images, overwriting 6 existing "
                 "ones\n",
             "");
}

TEST_F(QuorvelInfo, PlanStopsAtAnImageThatQuorvelCannotOpen) {
  put_file(encode_file(frame_sequence(6, 6, 4, 2)));
  make_loop_dirs(3);
  const fs::path blocked = image_path(dir(), 1, "a2.img");
  fs::create_directory(blocked);
  const std::string outcome = "quorvel would write 3 images and stop at " +
                              native_name("001/raw/a2.img") + ": it is a folder";
  expect_run(info({"in.his", "--plan", "2", "3"}), 1,
             "command:            quorvel in.his 2 3\n"
             "count check:        passes: partnum 2 x loopnum 3 = 6 shots, image_count 6\n"
             "images:             6, from " +
                 native_name("001/raw/a1.img") + " to " + native_name("003/raw/a2.img") +
                 "\nloop folders:       3, from " + native_name("001/raw") + " to " +
                 native_name("003/raw") +
                 "\nmissing folders:    none\noverwritten images: 0\noutcome:            " +
                 outcome + "\n",
             "");
  const ToolRun json = info({"in.his", "--plan", "2", "3", "--json"});
  EXPECT_EQ(json.status, 1);
  const nlohmann::json plan = nlohmann::json::parse(json.out);
  EXPECT_EQ(plan["blocked_image"],
            nlohmann::json(
                {{"name", native_name("001/raw/a2.img")}, {"frame", 4}, {"reason", "folder"}}));
  EXPECT_EQ(plan["overwritten_images"], 0);
  EXPECT_EQ(plan["images_written"], 3);
  EXPECT_EQ(plan["outcome"], outcome);
  EXPECT_EQ(plan["status"], 1);
  const ToolRun split = run({"in.his", "2", "3"});
  EXPECT_EQ(split.status, 255);
  EXPECT_NE(split.out.find("can not open " + native_name("001/raw/a2.img") + " for output\n"),
            std::string::npos)
      << split.out;

  // A read-only image: quorvel stops there unless it may write it anyway (as root); the plan
  // says which.
  fs::remove_all(dir() / "001");
  fs::remove_all(dir() / "002");
  fs::remove_all(dir() / "003");
  make_loop_dirs(3);
  write_bytes(blocked, Bytes{1});
  fs::permissions(blocked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const nlohmann::json read_only =
      nlohmann::json::parse(info({"in.his", "--plan", "2", "3", "--json"}).out);
  const ToolRun second = run({"in.his", "2", "3"});
  EXPECT_EQ(read_only["status"], second.status == 0 ? 0 : 1) << second.out;
  EXPECT_EQ(read_only["images_written"], second.status == 0 ? 6 : 3);
  if (second.status != 0) {
    EXPECT_EQ(read_only["blocked_image"]["reason"], "not_writable");
  }
  fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

namespace {

// 16-bit 4 x 2 frames of these values.
Bytes frames_of(const std::vector<std::vector<std::uint16_t>>& values) {
  std::vector<FrameSpec> frames;
  for (const std::vector<std::uint16_t>& pixels : values) {
    frames.push_back(blank_frame(2, 4, 2, static_cast<std::uint32_t>(values.size())));
    frames.back().pixels = pixels;
  }
  return encode_file(frames);
}

// A flat frame, a dark one, and one with a saturated pixel that lifts its mean far.
Bytes odd_frames_file() {
  std::vector<std::uint16_t> hot(8, 100);
  hot.back() = 65535;
  return frames_of({std::vector<std::uint16_t>(8, 100), std::vector<std::uint16_t>(8, 0), hot});
}

const std::string STATS_TABLE =
    "  frame    min    max         mean    deviation       zeros   saturated\n"
    "      1    100    100      100.000        0.000           0           0\n"
    "      2      0      0        0.000        0.000           8           0\n"
    "      3    100  65535     8279.375    21640.592           0           1\n";

TEST_F(QuorvelInfo, StatsListsEveryFrameAndTheFramesThatStandOut) {
  put_file(odd_frames_file());
  expect_run(info({"in.his", "--stats"}), 1,
             STATS_TABLE +
                 "\n"
                 "frames:             3 with statistics, each 4 x 2 pixels, 16-bit (saturated at "
                 "65535)\n"
                 "means:              0.000 to 8279.375; median 100.000, MAD 100.000\n"
                 "thresholds:         saturated share above 1 %; mean beyond 5 MADs of the median "
                 "(MAD at least 1)\n"
                 "damage:             none\n"
                 "odd frames:         2\n"
                 "  frame 2: all pixels are 0\n"
                 "  frame 3: more than 1 % of its pixels saturated\n"
                 "  frame 3: mean 8279.375, 81.8 MADs above the median\n",
             "");
  // Thresholds that let the hot frame pass; the dark frame stays all zero.
  const ToolRun lenient = info({"in.his", "--stats", "--saturated-share", "12.5", "--far", "100"});
  EXPECT_EQ(lenient.status, 1);
  EXPECT_NE(lenient.out.find("saturated share above 12.5 %; mean beyond 100 MADs"),
            std::string::npos);
  EXPECT_NE(lenient.out.find("odd frames:         1\n  frame 2: all pixels are 0\n"),
            std::string::npos);
}

TEST_F(QuorvelInfo, StatsOfACleanFileGiveStatus0AndOfADamagedOneTheFramesBeforeIt) {
  std::vector<std::uint16_t> close(8, 101);
  close[0] = 99;
  Bytes file =
      frames_of({std::vector<std::uint16_t>(8, 100), close, std::vector<std::uint16_t>(8, 102)});
  put_file(file);
  const ToolRun clean = info({"in.his", "--stats"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_NE(clean.out.find("damage:             none\nodd frames:         none\n"),
            std::string::npos);
  file.resize(file.size() - 3);
  put_file(file);
  const ToolRun damaged = info({"in.his", "--stats"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err, "");
  EXPECT_NE(damaged.out.find("      2     99    101"), std::string::npos);
  EXPECT_EQ(damaged.out.find("      3 "), std::string::npos);
  EXPECT_NE(damaged.out.find("frames:             2 with statistics"), std::string::npos);
  EXPECT_NE(damaged.out.find("damage:             frame 3 at offset 160: cut in its pixel data: 3 "
                             "of its 80 bytes missing; statistics of the whole frames before it\n"),
            std::string::npos);
  put_file(Bytes{});
  const ToolRun empty = info({"in.his", "--stats"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.out.find("damage:             none, but the file is empty\n"), std::string::npos);
}

TEST_F(QuorvelInfo, StatsUsageErrorsAndUnreadableFilesGiveStatus2) {
  put_file(odd_frames_file());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"in.his", "--csv"},
                                             {"in.his", "--far", "3"},
                                             {"in.his", "--stats", "--csv", "--json"},
                                             {"in.his", "--stats", "--frames"},
                                             {"in.his", "--stats", "--far", "0"},
                                             {"in.his", "--stats", "--saturated-share", "101"},
                                             {"in.his", "--stats", "--png", "a.png"}}) {
    const ToolRun run = info(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_EQ(run.out, "");
  }
  const ToolRun missing = info({"missing.his", "--stats"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "quorvel-info: cannot open missing.his\n");
}

// The columns of the plot's lowest row of its marker colour (pure red): the tips of the marks
// that point at the frames that stand out.
std::vector<int> marked_columns(const fs::path& png) {
  const Picture picture = decode_png(png, 3);
  EXPECT_EQ(picture.width, 1200);
  EXPECT_EQ(picture.height, 600);
  const auto is_mark = [&picture](int x, int y) {
    const std::uint8_t* rgb =
        picture.pixels.data() + 3 * (static_cast<std::ptrdiff_t>(y) * picture.width + x);
    return rgb[0] > 180 && rgb[1] < 60 && rgb[2] < 60;
  };
  std::vector<int> columns;
  for (int y = picture.height - 1; y >= 0 && columns.empty(); --y) {
    for (int x = 0; x < picture.width; ++x) {
      if (is_mark(x, y)) {
        columns.push_back(x);
      }
    }
  }
  return columns;
}

// Ten frames: 1 and 4 dark, 10 hot. The marks stand at the flagged frames' places along the
// frame axis, spaced as their numbers are.
TEST_F(QuorvelInfo, PlotMarksTheFramesThatStandOutWhereTheyAre) {
  std::vector<std::vector<std::uint16_t>> values(10, std::vector<std::uint16_t>(8, 100));
  values[0].assign(8, 0);
  values[3].assign(8, 0);
  values[9].back() = 65535;
  put_file(frames_of(values));
  const ToolRun run = info({"in.his", "--plot", "plot.png"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("odd frames:"), std::string::npos);
  EXPECT_TRUE(run.out.ends_with("plot written to plot.png (1200 x 600 pixels)\n")) << run.out;
  const std::vector<int> columns = marked_columns(dir() / "plot.png");
  ASSERT_EQ(columns.size(), 3U);
  EXPECT_NEAR((columns[1] - columns[0]) * 9.0, (columns[2] - columns[0]) * 3.0, 9.0);
  // With --stats too the table comes first; a plot that cannot be written fails the run.
  const ToolRun both = info({"in.his", "--stats", "--plot", "again.png"});
  EXPECT_TRUE(both.out.starts_with("  frame    min")) << both.out;
  EXPECT_EQ(read_bytes(dir() / "again.png"), read_bytes(dir() / "plot.png"));
  const ToolRun unwritable = info({"in.his", "--plot", "no-folder/plot.png"});
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_TRUE(unwritable.err.starts_with("quorvel-info: cannot write no-folder/plot.png: "))
      << unwritable.err;
}

TEST_F(QuorvelInfo, StatsJsonAndCsvParseBackToTheSameNumbers) {
  put_file(odd_frames_file());
  const ToolRun json_run = info({"in.his", "--stats", "--json"});
  EXPECT_EQ(json_run.status, 1);
  const nlohmann::json document = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(document["file"], "in.his");
  EXPECT_EQ(document["thresholds"]["saturated_percent"], 1.0);
  EXPECT_EQ(document["thresholds"]["far_mads"], 5.0);
  EXPECT_EQ(document["frame_shape"]["saturation_value"], 65535);
  EXPECT_EQ(document["frames_with_statistics"], 3);
  EXPECT_EQ(document["means"]["median"], 100.0);
  EXPECT_EQ(document["means"]["mad"], 100.0);
  EXPECT_EQ(document["odd_frames"], nlohmann::json::parse(R"([{"frame": 2, "reason": "all_zero"},
                                      {"frame": 3, "reason": "saturated"},
                                      {"frame": 3, "reason": "mean_far"}])"));
  EXPECT_EQ(document["damage"], nlohmann::json::array());
  EXPECT_EQ(document["status"], 1);
  const nlohmann::json& frames = document["frames"];
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(frames[2]["max"], 65535);
  EXPECT_EQ(frames[2]["mean"], 8279.375);

  const ToolRun csv_run = info({"in.his", "--stats", "--csv"});
  EXPECT_EQ(csv_run.status, 1);
  std::vector<std::string> lines;
  std::istringstream csv(csv_run.out);
  for (std::string line; std::getline(csv, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "frame,pixels,min,max,mean,deviation,zeros,saturated");
  const std::array<const char*, 8> keys{"frame", "pixels",    "min",   "max",
                                        "mean",  "deviation", "zeros", "saturated"};
  for (std::size_t row = 1; row < lines.size(); ++row) {
    std::istringstream fields(lines[row]);
    std::size_t column = 0;
    for (std::string field; std::getline(fields, field, ','); ++column) {
      ASSERT_LT(column, keys.size());
      EXPECT_EQ(std::stod(field), frames[row - 1][keys.at(column)].get<double>())
          << "row " << row << " " << keys.at(column);
    }
    EXPECT_EQ(column, keys.size());
  }
}

// Frames of width or height 0 are whole frames without values: they have no minimum, maximum, mean
// or deviation (0 would read as a black frame), and nothing to judge, so that no frame stands out;
// having no frame with statistics, the file gets status 1 as an empty one does.
TEST_F(QuorvelInfo, StatsOfFramesWithoutPixelsShowNoValues) {
  for (const auto& [width, height] : {std::pair{0, 3}, std::pair{5, 0}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    put_file(encode_file(
        frame_sequence(2, 2, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height))));
    const std::string shape = std::to_string(width) + " x " + std::to_string(height);
    expect_run(info({"in.his", "--stats"}), 1,
               "  frame    min    max         mean    deviation       zeros   saturated\n"
               "      1      -      -            -            -           0           0\n"
               "      2      -      -            -            -           0           0\n"
               "\n"
               "frames:             0 with statistics, 2 without pixels and so without values, "
               "each " +
                   shape +
                   " pixels, 16-bit (saturated at 65535)\n"
                   "means:              none\n"
                   "thresholds:         saturated share above 1 %; mean beyond 5 MADs of the "
                   "median (MAD at least 1)\n"
                   "damage:             none\n"
                   "odd frames:         none\n",
               "");
    expect_run(info({"in.his", "--stats", "--csv"}), 1,
               "frame,pixels,min,max,mean,deviation,zeros,saturated\n"
               "1,0,,,,,0,0\n"
               "2,0,,,,,0,0\n",
               "");
    const ToolRun json = info({"in.his", "--stats", "--json", "--saturated-share", "0"});
    EXPECT_EQ(json.status, 1);
    const nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["frames"][1],
              nlohmann::json::parse(R"({"frame": 2, "pixels": 0, "min": null, "max": null,
                                        "mean": null, "deviation": null, "zeros": 0,
                                        "saturated": 0})"));
    EXPECT_EQ(document["frames_with_statistics"], 0);
    EXPECT_EQ(document["frames_without_values"], 2);
    EXPECT_EQ(document["odd_frames"], nlohmann::json::array());
    EXPECT_EQ(document["status"], 1);
  }
}

// nan compares false with every bound, so that "--far nan" flagged nothing; inf is no threshold
// either. Both are usage errors, however spelt, before the file is read.
TEST_F(QuorvelInfo, ThresholdsMustBeFiniteNumbers) {
  put_file(odd_frames_file());
  for (const char* option : {"--saturated-share", "--far"}) {
    for (const char* value : {"nan", "NAN", "-nan", "inf", "-inf", "infinity", "1e999"}) {
      SCOPED_TRACE(std::string(option) + " " + value);
      expect_run(info({"in.his", "--stats", option, value}), 2, "",
                 std::string(option) + ": Value " + value +
                     " is not a finite number\nRun with --help for more information.\n");
    }
  }
  // Finite numbers in range are taken as they were.
  EXPECT_EQ(info({"in.his", "--plot", "p.png", "--saturated-share", "0", "--far", "1e300"}).status,
            1);
}

}  // namespace
