/*
 * Checks the two questions that keep a run from writing over its own input: whether a folder entry
 * has a name the run would write, and whether a name leads to the input file. The first is
 * answered from the run's numbers alone, by turning loop and part back into a frame. The second
 * compares file identities, so the tests create real files and links in a scratch folder.
 */
#include "layout/input_guard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "his_builder.hpp"
#include "platform/file_ptr.hpp"
#include "run_tool.hpp"

namespace fs = std::filesystem;

namespace {

// Only the names the run writes count: its zero-padding, its parts and loops, its frames.
TEST(InputGuard, AnEntryIsARunsFileOnlyUnderTheNameTheRunGivesIt) {
  // 12 parts of 3 loops, frames 4 to 27 (from 0), TIFFs: two digits for the part.
  const RunNames names{.partnum = 12, .loopnum = 3, .first = 4, .count = 24, .extension = "tif"};
  struct Case {
    std::uint32_t loop;
    const char* name;
    std::optional<std::uint64_t> frame;
  };
  // The frame is (part - 1) * 3 + loop - 1. So a09 in loop 3 is 8 * 3 + 2 = 26, and a10 in loop 1
  // is 27, the last one; a10 in loop 2 would be 28, past the end, and a01 in loop 1 would be 0,
  // before the first.
  for (const Case c : {Case{2, "a02.tif", 4}, Case{3, "a09.tif", 26}, Case{1, "a10.tif", 27},
                       Case{2, "a10.tif", std::nullopt}, Case{1, "a01.tif", std::nullopt},
                       Case{2, "a2.tif", std::nullopt}, Case{2, "a002.tif", std::nullopt},
                       Case{2, "a02.img", std::nullopt}, Case{2, "a02.tiff", std::nullopt},
                       Case{2, "b02.tif", std::nullopt}, Case{2, "a13.tif", std::nullopt},
                       Case{2, "a00.tif", std::nullopt}, Case{2, "a+2.tif", std::nullopt},
                       Case{2, ".tif", std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.loop) + " " + c.name);
    EXPECT_EQ(frame_of_entry(names, c.loop, c.name), c.frame);
  }
  // Loops 2 and 3 of parts 2 to 4 of 4 x 3: frames 4, 5, 7, 8, 10, 11 (from 0), in folders 002
  // and 003 only.
  const RunNames block{.partnum = 4,
                       .loopnum = 3,
                       .first = 4,
                       .count = 6,
                       .extension = "tif",
                       .period = 3,
                       .taken = 2};
  EXPECT_EQ(loop_folders_written(block), 2U);
  // The index counts from 0, but the loop it returns counts from 1, as in the folder names.
  EXPECT_EQ(nth_loop_written(block, 0), 2U);
  EXPECT_EQ(nth_loop_written(block, 1), 3U);
  // Of every 3 frames from frame 4 on, the first 2 are taken. a3 in loop 1 is frame 6, which lies
  // inside the range but is skipped.
  for (const Case c : {Case{2, "a2.tif", 4}, Case{3, "a4.tif", 11}, Case{1, "a3.tif", std::nullopt},
                       Case{1, "a1.tif", std::nullopt}, Case{2, "a1.tif", std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.loop) + " " + c.name + " of the block");
    EXPECT_EQ(frame_of_entry(block, c.loop, c.name), c.frame);
  }
#ifdef _WIN32
  // Here a name in capitals opens the same file, so it has to count as the run's own.
  EXPECT_EQ(frame_of_entry(names, 2, "A02.TIF"), 4U);
#else
  EXPECT_EQ(frame_of_entry(names, 2, "A02.TIF"), std::nullopt);
#endif
}

TEST(InputGuard, TheInputIsFoundUnderAnyOfItsNamesAndNothingElseIs) {
  const ScratchDir scratch;
  const fs::path input_path = scratch.path() / "in.his";
  write_bytes(input_path, Bytes{'I', 'M'});
  // Has the same bytes as the input, so a comparison by content would wrongly match it.
  write_bytes(scratch.path() / "other.his", Bytes{'I', 'M'});
  const FilePtr input(std::fopen(input_path.string().c_str(), "rb"));
  ASSERT_TRUE(input);
  // Taken from the open stream, so it does not depend on the name the input was opened under.
  const std::optional<FileIdentity> identity = identity_of_stream(input.get());
  ASSERT_TRUE(identity);
  const auto utf8 = [](const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  EXPECT_TRUE(names_file(utf8(input_path), *identity));
  EXPECT_FALSE(names_file(utf8(scratch.path() / "other.his"), *identity));
  EXPECT_FALSE(names_file(utf8(scratch.path() / "absent.his"), *identity));

  const auto any = [](std::string_view /*name*/) { return true; };
  // Must come before the links are made: with in.his filtered out, no other entry leads to the
  // input yet.
  EXPECT_EQ(entry_naming_file(utf8(scratch.path()), *identity,
                              [](std::string_view name) { return name != "in.his"; }),
            std::nullopt);
  fs::create_hard_link(input_path, scratch.path() / "hard.his");
  EXPECT_TRUE(names_file(utf8(scratch.path() / "hard.his"), *identity));
  EXPECT_EQ(entry_naming_file(utf8(scratch.path()), *identity,
                              [](std::string_view name) { return name == "hard.his"; }),
            "hard.his");
#ifndef _WIN32
  // The link has an identity of its own, so this passes only if it is followed to its target.
  fs::create_symlink("in.his", scratch.path() / "link.his");
  EXPECT_EQ(entry_naming_file(utf8(scratch.path()), *identity,
                              [](std::string_view name) { return name == "link.his"; }),
            "link.his");
#endif
  // The filter accepts every name, so the empty result comes from the absent folder, which is not
  // an error.
  EXPECT_EQ(entry_naming_file(utf8(scratch.path() / "absent"), *identity, any), std::nullopt);
}

}  // namespace
