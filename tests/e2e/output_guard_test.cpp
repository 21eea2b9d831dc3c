// What the programs write over: never their input, however an output's name reaches it; with
// quorvel-convert only TIFFs (anything with --force, nothing with --no-clobber); and a picture
// named /dev/stdout goes into the stream or file that standard output is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"

namespace fs = std::filesystem;

namespace {

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

bool is_tiff(const Bytes& bytes) {
  return bytes.size() > 4 && bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == '*' && bytes[3] == 0;
}

class OutputGuard : public QuorvelRun {
 protected:
  ToolRun convert(const std::vector<std::string>& args) { return run_convert_in(dir(), args); }

  // The names besides `file` (in the working directory) that reach it, each with what it is: the
  // same file by another path, a hard link and a symbolic link. A Windows program under wine can
  // make no symbolic link, and there another spelling of the path stands in for it.
  std::vector<std::string> other_names(const std::string& file, const std::string& extension) {
    std::vector<std::string> names = {utf8_of(dir() / utf8_path(file)), "hard" + extension};
    fs::create_hard_link(dir() / utf8_path(file), dir() / ("hard" + extension));
#ifdef _WIN32
    names.push_back(native_name("./" + file));
#else
    fs::create_symlink(file, dir() / ("link" + extension));
    names.push_back("link" + extension);
#endif
    return names;
  }
};

// The line of a program (PROGRAM: or none for quorvel) that refuses an output named as its input.
std::string input_refusal(const std::string& prefix, const std::string& name,
                          const std::string& file) {
  std::string line = prefix;
  line += name;
  line += " is the input file ";
  line += file;
  return line + ": nothing written\n";
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    text += arg + " ";
  }
  return text;
}

TEST_F(OutputGuard, QuorvelRefusesAnImageNameThatIsItsInputBeforeWritingAnyImage) {
  const Bytes his = encode_file(frame_sequence(2, 2, 4, 3));
  make_loop_dirs(1);
  const std::string image = native_name("001/raw/a2.img");
  struct Case {
    std::string input;  // as given to quorvel
    std::string made;   // how 001/raw/a2.img comes to be the input
  };
  std::vector<Case> cases = {{image, "the input itself"},
                             {utf8_of(dir() / "001" / "raw" / "a2.img"), "the input itself"},
                             {"in.his", "a hard link"}};
#ifndef _WIN32
  cases.push_back({"in.his", "a symbolic link"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + ", " + c.made);
    fs::remove_all(dir() / "001" / "raw");
    fs::create_directories(dir() / "001" / "raw");
    const fs::path image_file = dir() / "001" / "raw" / "a2.img";
    if (c.made == "the input itself") {
      write_bytes(image_file, his);
    } else {
      put_file(his);
      if (c.made == "a hard link") {
        fs::create_hard_link(dir() / "in.his", image_file);
      } else {
        fs::create_symlink("../../in.his", image_file);
      }
    }
    expect_run(
        run({c.input, "2", "1"}), 255,
        "16 bits 2 images\ntotal number of shot is 2.\nreading " + shown_name(c.input) + ".\n",
        input_refusal("", image, shown_name(c.input)));
    EXPECT_EQ(read_bytes(image_file), his);
    EXPECT_EQ(names_in(dir() / "001" / "raw"), Names{"a2.img"});
    fs::remove(dir() / "in.his");
  }
}

TEST_F(OutputGuard, InfoRefusesAPictureNamedAsItsInput) {
  const Bytes his = encode_file(frame_sequence(3, 2, 4, 3));
  put_file(his, "scan.png");
  std::vector<std::string> names = other_names("scan.png", ".png");
  names.emplace_back("scan.png");
  for (const char* option : {"--png", "--sheet", "--plot"}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(option) + " " + name);
      expect_run(info({"scan.png", option, name}), 2, "",
                 input_refusal("quorvel-info: ", shown_name(name), "scan.png"));
      EXPECT_EQ(read_bytes(dir() / "scan.png"), his);
    }
  }
}

TEST_F(OutputGuard, ConvertRefusesAnOutputThatIsItsInputEvenWithForce) {
  const Bytes his = encode_file(frame_sequence(2, 2, 4, 3));
  put_file(his, "scan.tif");
  std::vector<std::string> names = other_names("scan.tif", ".tif");
  names.emplace_back("scan.tif");
  for (const std::string& name : names) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan.tif", name}, {"scan.tif", name, "--force"}}) {
      SCOPED_TRACE(joined(args));
      expect_run(convert(args), 2, "",
                 input_refusal("quorvel-convert: ", shown_name(name), "scan.tif"));
      EXPECT_EQ(read_bytes(dir() / "scan.tif"), his);
    }
  }

  // A page of --each: the input itself, a hard link or (POSIX) a symbolic link to it.
  make_loop_dirs(1);
  const fs::path page = dir() / "001" / "raw" / "a2.tif";
  fs::create_hard_link(dir() / "scan.tif", page);
  const std::string page_name = native_name("001/raw/a2.tif");
  for (const std::string& input : {std::string("scan.tif"), page_name}) {
    SCOPED_TRACE(input);
    expect_run(convert({input, "--each", "2", "1", "--force"}), 2, "",
               input_refusal("quorvel-convert: ", page_name, input));
    EXPECT_EQ(read_bytes(dir() / "scan.tif"), his);
    EXPECT_EQ(names_in(dir() / "001" / "raw"), Names{"a2.tif"});
  }
#ifndef _WIN32
  fs::remove(page);
  fs::create_symlink("../../scan.tif", page);
  expect_run(convert({"scan.tif", "--each", "2", "1"}), 2, "",
             "quorvel-convert: 001/raw/a2.tif is the input file scan.tif: nothing written\n");
  EXPECT_EQ(read_bytes(dir() / "scan.tif"), his);
#endif
}

// A block of parts and loops writes some of the names of a folder: those are the ones looked at,
// the input under one of them found, a name outside the block left alone.
TEST_F(OutputGuard, EachOfABlockChecksTheNamesOfItsOwnPages) {
  put_file(encode_file(frame_sequence(6, 2, 4, 3)));
  const Bytes his = read_bytes(dir() / "in.his");
  make_loop_dirs(2);
  // --each 3 2 --parts 2-3 --loops 2: frames 4 and 6, 002/raw/a2.tif and 002/raw/a3.tif.
  write_bytes(dir() / "001" / "raw" / "a3.tif", Bytes{'n', 'o', 't', 'e', 's'});
  fs::create_hard_link(dir() / "in.his", dir() / "002" / "raw" / "a3.tif");
  const std::vector<std::string> args{"in.his",  "--each", "3",       "2",
                                      "--parts", "2-3",    "--loops", "2"};
  expect_run(convert(args), 2, "",
             input_refusal("quorvel-convert: ", native_name("002/raw/a3.tif"), "in.his"));
  EXPECT_EQ(read_bytes(dir() / "in.his"), his);
  fs::remove(dir() / "002" / "raw" / "a3.tif");
  EXPECT_EQ(convert(args).status, 0);
  EXPECT_EQ(names_in(dir() / "002" / "raw"), (Names{"a2.tif", "a3.tif"}));
  EXPECT_EQ(read_bytes(dir() / "001" / "raw" / "a3.tif"), (Bytes{'n', 'o', 't', 'e', 's'}));
}

// What stands under the name decides: a TIFF of either byte order and either size, or an empty
// file, is replaced; anything else only with --force; with --no-clobber nothing that exists.
TEST_F(OutputGuard, ConvertReplacesOnlyTiffsUnlessForcedAndNothingWithNoClobber) {
  put_file(encode_file(frame_sequence(2, 2, 4, 3)));
  struct Case {
    const char* what;
    Bytes old;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"a classic TIFF", {'I', 'I', '*', 0, 8, 0, 0, 0}, true},
      {"a big-endian TIFF", {'M', 'M', 0, '*', 0, 0, 0, 8}, true},
      {"a BigTIFF", {'I', 'I', '+', 0, 8, 0, 0, 0}, true},
      {"a big-endian BigTIFF", {'M', 'M', 0, '+', 0, 8, 0, 0}, true},
      {"an empty file", {}, true},
      {"notes", {'n', 'o', 't', 'e', 's', '\n'}, false},
      {"three bytes of a TIFF", {'I', 'I', '*'}, false},
      {"a HIS file", encode_file(frame_sequence(1, 2, 2, 2)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir() / "out.tif", c.old);
    const ToolRun plain = convert({"in.his", "out.tif"});
    EXPECT_EQ(plain.status, c.replaced ? 0 : 2) << plain.err;
    if (c.replaced) {
      EXPECT_TRUE(is_tiff(read_bytes(dir() / "out.tif")));
    } else {
      EXPECT_EQ(plain.err,
                "quorvel-convert: out.tif exists and is not a TIFF: left as it is (--force writes "
                "over it): nothing written\n");
      EXPECT_EQ(read_bytes(dir() / "out.tif"), c.old);
      EXPECT_EQ(convert({"in.his", "out.tif", "--force"}).status, 0);
      EXPECT_TRUE(is_tiff(read_bytes(dir() / "out.tif")));
    }
    write_bytes(dir() / "out.tif", c.old);
    expect_run(convert({"in.his", "out.tif", "--no-clobber"}), 2, "",
               "quorvel-convert: out.tif exists, and --no-clobber keeps it: nothing written\n");
    EXPECT_EQ(read_bytes(dir() / "out.tif"), c.old);
  }
  fs::remove(dir() / "out.tif");
  EXPECT_EQ(convert({"in.his", "out.tif", "--no-clobber"}).status, 0);
  EXPECT_EQ(convert({"in.his", "out.tif", "--force", "--no-clobber"}).status, 2);
}

TEST_F(OutputGuard, ConvertChecksEveryPageOfEachBeforeWritingAny) {
  put_file(encode_file(frame_sequence(3, 2, 4, 3)));
  make_loop_dirs(1);
  const fs::path raw = dir() / "001" / "raw";
  const Bytes notes = {'n', 'o', 't', 'e', 's'};
  write_bytes(raw / "a3.tif", notes);
  write_bytes(raw / "a3.txt", notes);
  expect_run(convert({"in.his", "--each", "3", "1"}), 2, "",
             "quorvel-convert: " + native_name("001/raw/a3.tif") +
                 " exists and is not a TIFF: left as it is (--force writes over it): nothing "
                 "written\n");
  EXPECT_EQ(names_in(raw), (Names{"a3.tif", "a3.txt"}));
  EXPECT_EQ(read_bytes(raw / "a3.tif"), notes);
  // A page the run does not write is not looked at.
  EXPECT_EQ(convert({"in.his", "--each", "3", "1", "--frames", "1-2"}).status, 0);
  expect_run(convert({"in.his", "--each", "3", "1", "--no-clobber"}), 2, "",
             "quorvel-convert: " + native_name("001/raw/a1.tif") +
                 " exists, and --no-clobber keeps it: nothing written\n");
  EXPECT_EQ(convert({"in.his", "--each", "3", "1", "--force"}).status, 0);
  for (const char* name : {"a1.tif", "a2.tif", "a3.tif"}) {
    EXPECT_TRUE(is_tiff(read_bytes(raw / name))) << name;
  }
  EXPECT_EQ(read_bytes(raw / "a3.txt"), notes);
}

TEST_F(OutputGuard, ConvertTakesOnlyTiffNamesAndNoStandardOutput) {
  put_file(encode_file(frame_sequence(1, 2, 4, 3)));
  for (const char* name : {"out.png", "out.tif.bak", "out", "out.tiff2", "out.ti", "tif"}) {
    SCOPED_TRACE(name);
    const ToolRun run = convert({"in.his", name});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(std::string(name) + " does not end in .tif or .tiff"), std::string::npos)
        << run.err;
    EXPECT_EQ(names_in(dir()), Names{"in.his"});
  }
  const ToolRun dash = convert({"in.his", "-"});
  EXPECT_EQ(dash.status, 2);
  EXPECT_NE(dash.err.find("seek"), std::string::npos) << dash.err;
  EXPECT_EQ(names_in(dir()), Names{"in.his"});
  for (const char* name : {"OUT.TIF", "x.Tiff", "y.tiff"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(convert({"in.his", name}).status, 0);
    EXPECT_TRUE(is_tiff(read_bytes(dir() / name)));
  }
}

#ifndef _WIN32

// Standard output and its other names are the stream or file they stand for: a picture goes into
// a pipe as it comes, and into a file in place, which the shell holds open; a TIFF, which needs
// seeking, is refused a pipe however named. (Windows has no such names.)
TEST_F(OutputGuard, StandardOutputByNameIsWrittenIntoAsItIs) {
  put_file(encode_file(frame_sequence(3, 2, 4, 3)));
  ASSERT_EQ(info({"in.his", "--png", "reference.png"}).status, 0);
  const Bytes reference = read_bytes(dir() / "reference.png");
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const ToolRun piped =
        run_info_in(dir(), {"in.his", "--png", name}, {.standard_output = StandardOutput::PIPE});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, std::string(reference.begin(), reference.end()));

    // `> out.png`: the file the shell opened gets the picture, not a new file of that name.
    write_bytes(dir() / "out.png", Bytes{'o', 'l', 'd'});
    fs::create_hard_link(dir() / "out.png", dir() / "held.png");
    const ToolRun into_file = run_info_in(
        dir(), {"in.his", "--png", name},
        {.standard_output = StandardOutput::INTO_FILE, .output_file = dir() / "out.png"});
    EXPECT_EQ(into_file.status, 0) << into_file.err;
    EXPECT_EQ(read_bytes(dir() / "held.png"), reference);
    EXPECT_TRUE(fs::equivalent(dir() / "out.png", dir() / "held.png"));
    fs::remove(dir() / "held.png");
    fs::remove(dir() / "out.png");
    EXPECT_EQ(names_in(dir()), (Names{"in.his", "reference.png"}));
  }

  // The statistics of --plot go to standard error when the plot takes standard output.
  for (const std::vector<std::string>& stats : {std::vector<std::string>{}, {"--stats"}}) {
    std::vector<std::string> args{"in.his", "--plot", "plot.png"};
    args.insert(args.end(), stats.begin(), stats.end());
    const ToolRun named = info(args);
    ASSERT_EQ(named.status, 0) << named.err;
    const Bytes plot = read_bytes(dir() / "plot.png");
    fs::remove(dir() / "plot.png");
    args[2] = "/dev/stdout";
    const ToolRun piped = run_info_in(dir(), args, {.standard_output = StandardOutput::PIPE});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, std::string(plot.begin(), plot.end()));
    const std::string lines = named.out.substr(0, named.out.find("plot written to"));
    EXPECT_EQ(piped.err.substr(0, lines.size()), lines);
  }

  fs::create_symlink("/dev/stdout", dir() / "out.tif");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in.his", "out.tif", "--force"},
        {"in.his", "out.tif", "--compress", "deflate", "--force"}}) {
    SCOPED_TRACE(joined(args));
    const ToolRun piped = run_convert_in(dir(), args, {.standard_output = StandardOutput::PIPE});
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err,
              "quorvel-convert: cannot write out.tif: it is a pipe or FIFO, and a TIFF needs a "
              "file it can seek in: nothing written\n");
  }
}

#endif

}  // namespace
