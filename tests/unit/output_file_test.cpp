#include "platform/output_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "full_disk.hpp"
#include "his_builder.hpp"
#include "platform/temporary_files.hpp"
#include "run_tool.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// The device's write fails for want of space; where the failure shows depends on the buffering,
// and the finish must tell of it either way.
TEST(FinishStream, ALossOnAFullDeviceFailsTheFinishWhereverItShowed) {
  const std::optional<fs::path> device = full_device();
  if (!device) {
    GTEST_SKIP() << "no device here that stands in for a full disk";
  }
  struct Case {
    const char* what;
    int buffering;
    std::size_t bytes;
    bool fails;
  };
  const std::string bytes(96, 'x');
  // Unbuffered, the write itself fails and leaves nothing to flush: only the error flag tells.
  for (const Case c : {Case{"nothing written", _IOFBF, 0, false},
                       Case{"held in the buffer until the finish", _IOFBF, bytes.size(), true},
                       Case{"refused at the write", _IONBF, bytes.size(), true}}) {
    SCOPED_TRACE(c.what);
    FilePtr stream = open_in_place(utf8_of(*device));
    ASSERT_TRUE(stream);
    ASSERT_EQ(std::setvbuf(stream.get(), nullptr, c.buffering, BUFSIZ), 0);
    (void)std::fwrite(bytes.data(), 1, c.bytes, stream.get());
    const int error = finish_stream(std::move(stream));
    EXPECT_EQ(error != 0, c.fails) << std::strerror(error);
  }
}

// Only a committed replacement takes its name; one dropped, on its own or after a move, leaves the
// older file as it was and nothing beside it, and a move hands the new file on whole.
TEST(Replacement, OnlyACommittedReplacementTakesItsName) {
  struct Case {
    const char* what;
    bool moved;
    bool committed;
  };
  const Bytes old_picture(100, 0x5A);
  for (const Case c : {Case{"dropped", false, false}, Case{"moved, then dropped", true, false},
                       Case{"moved, then committed", true, true}}) {
    SCOPED_TRACE(c.what);
    const ScratchDir scratch;
    write_bytes(scratch.path() / "old.png", old_picture);
    {
      Replacement opened;
      ASSERT_EQ(open_replacement(utf8_of(scratch.path() / "old.png"), opened), std::nullopt);
      (void)std::fputs("new", opened.stream.get());
      Replacement taken;
      if (c.moved) {
        taken = std::move(opened);
        EXPECT_EQ(names_in(scratch.path()).size(), 2U);
      }
      if (c.committed) {
        EXPECT_EQ(finish_replacement(taken, 0), std::nullopt);
      }
    }
    EXPECT_EQ(names_in(scratch.path()), Names{"old.png"});
    EXPECT_EQ(read_bytes(scratch.path() / "old.png"),
              (c.committed ? Bytes{'n', 'e', 'w'} : old_picture));
  }
}

// What a second interruption does before the process ends, in a process of its own: the file
// beside its destination goes, the destination stays. The folder goes too, as the process ends
// before its destructors run (on Windows it is the process's own: the test runs again in it).
[[noreturn]] void end_at_once_beside(const fs::path& folder) {
  // Never destroyed: the ending holds what its destructor would wait for.
  static Replacement replacement;
  const bool opened =
      !open_replacement(utf8_of(folder / "old.png"), replacement) && names_in(folder).size() == 2;
  remove_temporaries_for_good();
  // As the process's end closes it: Windows takes a file away only once no one holds it open.
  replacement.stream.reset();
  const bool removed = names_in(folder) == Names{"old.png"};
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  std::_Exit(opened && removed ? 0 : 1);
}

TEST(TemporaryFiles, AnEndingAtOnceRemovesTheFilesBesideTheirDestinations) {
  const ScratchDir scratch;
  write_bytes(scratch.path() / "old.png", Bytes(10, 1));
  EXPECT_EXIT(end_at_once_beside(scratch.path()), testing::ExitedWithCode(0), "");
}

#ifndef _WIN32

// A picture whose write failed: the file made beside the destination goes, and neither the link
// nor the older file it leads to changes.
TEST(Replacement, AFailedWriteRemovesOnlyTheNewFileAndLeavesTheLinkAndItsTarget) {
  const ScratchDir scratch;
  const Bytes old_picture(100, 0x5A);
  write_bytes(scratch.path() / "old.png", old_picture);
  fs::create_symlink("old.png", scratch.path() / "out.png");
  Replacement replacement;
  ASSERT_EQ(open_replacement(utf8_of(scratch.path() / "out.png"), replacement), std::nullopt);
  EXPECT_EQ(replacement.temporary.parent_path(), scratch.path());
  EXPECT_EQ(names_in(scratch.path()).size(), 3U);
  (void)std::fputs("a picture cut short", replacement.stream.get());
  EXPECT_EQ(finish_replacement(replacement, ENOSPC), std::string(std::strerror(ENOSPC)));
  EXPECT_EQ(names_in(scratch.path()), (Names{"old.png", "out.png"}));
  EXPECT_EQ(fs::read_symlink(scratch.path() / "out.png"), fs::path("old.png"));
  EXPECT_EQ(read_bytes(scratch.path() / "old.png"), old_picture);
}

// Ahead of its turn only a new file beside the name is opened: a FIFO or a device is left alone,
// since opening a FIFO waits for its reader, and a link leads to the file it names.
TEST(Replacement, AheadOfItsTurnOnlyAFileBesideItsNameIsOpened) {
  const ScratchDir scratch;
  ASSERT_EQ(mkfifo((scratch.path() / "fifo.tif").c_str(), 0600), 0);
  write_bytes(scratch.path() / "old.tif", Bytes(10, 1));
  fs::create_symlink("old.tif", scratch.path() / "link.tif");
  struct Case {
    fs::path name;
    bool opened;
  };
  for (const Case& c :
       {Case{scratch.path() / "fifo.tif", false}, Case{"/dev/null", false},
        Case{scratch.path() / "new.tif", true}, Case{scratch.path() / "link.tif", true}}) {
    SCOPED_TRACE(c.name);
    Replacement replacement;
    ASSERT_EQ(open_replacement_ahead(utf8_of(c.name), replacement), std::nullopt);
    EXPECT_EQ(replacement.stream != nullptr, c.opened);
    EXPECT_EQ(replacement.temporary.empty(), !c.opened);
    EXPECT_EQ(replacement.replaces_file, c.name.filename() == "link.tif");
  }
  EXPECT_EQ(names_in(scratch.path()), (Names{"fifo.tif", "link.tif", "old.tif"}));
}

#endif

}  // namespace
