// The klvarchive tool, run in-process on native paths.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "klv2_test_util.h"
#include "klvarchive.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using klv2test::Bytes;

// code stays -1 until Run returns; out and err hold what the tool wrote.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Rewinds the temporary file the tool wrote to, reads it in 4096-byte chunks, and closes it; the
// FILE must not be used afterwards.
std::string Drain(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// Builds a null-terminated argv with the tool's name first. The pointers refer into args, which
// lives until this function returns, past the Run call. Output goes to temporary files so it can
// be compared as text.
Outcome RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), "klvarchive");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome outcome;
  outcome.code = klvarchive::Run(static_cast<int>(args.size()), argv.data(), out, err);
  outcome.out = Drain(out);
  outcome.err = Drain(err);
  return outcome;
}

// The visible files below a folder, by relative path, with their content.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> tree;
  // Keys are paths relative to the root with '/' separators, and values are file contents. Only
  // regular files count, so empty folders are absent.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name[0] == '.' || it->is_symlink()) {
      // Hidden real folders are not descended into. A directory link is skipped as an entry, and
      // the default iterator does not follow it either.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      tree[fs::relative(it->path(), root).generic_string()] = kovtest::ReadNativeFile(it->path().string());
    }
  }
  return tree;
}

// The tool runs in-process with no core of its own here; each test gets a scoped root, and Put
// makes parent folders before writing.
class KlvArchiveTest : public ::testing::Test {
 protected:
  std::string Native(const std::string& relative) const { return root_.dir().Native(relative); }
  void Put(const std::string& relative, const std::vector<uint8_t>& content) {
    fs::create_directories(fs::path(Native(relative)).parent_path());
    kovtest::WriteNativeFile(Native(relative), content);
  }
  kovtest::ScopedKovRoot root_;
};

TEST_F(KlvArchiveTest, CreateListExtractCat) {
  Put("src/ReadMe.TXT", Bytes("read me"));
  Put("src/empty.bin", {});
  Put("src/Drivers01/Kern01.txt", Bytes("1.0.0.92"));
  Put("src/Drivers01/Sub/Deep/big.bin", kovtest::PatternBytes(200000, 3));
  Put("src/Drivers01/Sub/nothing.dat", {});
  Put("src/.hidden", Bytes("skip"));
  Put("src/.cache/file", Bytes("skip"));
  Put("outside.txt", Bytes("outside"));
  std::error_code linkError;  // links may be unavailable (Windows without the right)
  // If the link is made, it points outside src and must not be packed.
  fs::create_symlink(Native("outside.txt"), Native("src/link.txt"), linkError);

  Outcome created = RunTool({"create", Native("src/pack.klv"), Native("src")});
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, "");

  Outcome listed = RunTool({"list", Native("src/pack.klv")});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')), "version 1.0.0.92");
  EXPECT_NE(listed.out.find("Drivers01\\Sub\\Deep\\big.bin\t200000\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("empty.bin\t0\t16\t"), std::string::npos) << listed.out;
  // Six lines: the version line and the five visible files. Hidden files, the link and pack.klv
  // itself, which lies inside src, are not listed.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 6) << listed.out;
  EXPECT_EQ(listed.out.find("hidden"), std::string::npos);
  EXPECT_EQ(listed.out.find("link"), std::string::npos);
  EXPECT_EQ(listed.out.find("pack.klv"), std::string::npos) << "the archive does not pack itself";

  Outcome extracted = RunTool({"extract", Native("src/pack.klv"), Native("dst")});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  // Both trees skip hidden files and links, so extraction must reproduce src apart from the
  // archive itself.
  auto source = Tree(Native("src"));
  source.erase("pack.klv");
  EXPECT_EQ(Tree(Native("dst")), source);

  // The prefix matches regardless of case and is stripped from the written paths, so
  // Drivers01\Sub\Deep\big.bin lands at Deep/big.bin.
  Outcome part = RunTool({"extract", Native("src/pack.klv"), Native("part"), "drivers01\\SUB\\"});
  ASSERT_EQ(part.code, 0) << part.err;
  EXPECT_EQ(Tree(Native("part")),
            (std::map<std::string, std::vector<uint8_t>>{
                {"Deep/big.bin", kovtest::PatternBytes(200000, 3)}, {"nothing.dat", {}}}));

  // Names match regardless of case, and the stored bytes are written with no added newline.
  Outcome cat = RunTool({"cat", Native("src/pack.klv"), "DRIVERS01\\kern01.TXT"});
  EXPECT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.out, "1.0.0.92");
  Outcome empty = RunTool({"cat", Native("src/pack.klv"), "empty.bin"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  // An unknown name exits with 1, and the error message names it.
  Outcome missing = RunTool({"cat", Native("src/pack.klv"), "nothing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("nothing"), std::string::npos) << missing.err;

  // Named files: exactly those, in the order given, "/" taken as "\".
  Outcome chosen = RunTool({"create", Native("chosen.klv"), Native("src"), "ReadMe.TXT",
                            "Drivers01/Sub/nothing.dat", "empty.bin"});
  ASSERT_EQ(chosen.code, 0) << chosen.err;
  Outcome order = RunTool({"list", Native("chosen.klv")});
  std::vector<std::string> names;
  // at steps to the character after each newline, which skips the version line. Because the output
  // ends with a newline, the last step lands on its size and ends the loop.
  for (size_t at = order.out.find('\n') + 1; at < order.out.size(); at = order.out.find('\n', at) + 1) {
    names.push_back(order.out.substr(at, order.out.find('\t', at) - at));
  }
  // Named files keep the order given, with '/' turned into '\'.
  EXPECT_EQ(names, (std::vector<std::string>{"ReadMe.TXT", "Drivers01\\Sub\\nothing.dat", "empty.bin"}));
  // Rejected names: one leaving the folder, a missing file, a folder, and a hidden component
  // followed by "..". Any bad name fails the whole run, and no archive file is left.
  for (const char* bad : {"..\\outside.txt", "no-such.file", "Drivers01", ".hidden/../../outside.txt"}) {
    Outcome refused = RunTool({"create", Native("bad.klv"), Native("src"), "ReadMe.TXT", bad});
    EXPECT_EQ(refused.code, 1) << bad;
    EXPECT_FALSE(fs::exists(Native("bad.klv"))) << bad;
  }

  // An empty folder gives a valid archive without entries; a version can be set.
  fs::create_directories(Native("void"));
  // --version comes before the archive path. An empty folder gives an archive whose listing is
  // just the version line.
  ASSERT_EQ(RunTool({"create", "--version", "2.3.4.5", Native("void.klv"), Native("void")}).code, 0);
  EXPECT_EQ(RunTool({"list", Native("void.klv")}).out, "version 2.3.4.5\n");
  // Creating over an existing archive replaces it completely and leaves no .part file behind.
  ASSERT_EQ(RunTool({"create", Native("src/pack.klv"), Native("void")}).code, 0);
  EXPECT_EQ(RunTool({"list", Native("src/pack.klv")}).out, "version 1.0.0.92\n") << "replaced";
  EXPECT_FALSE(fs::exists(Native("src/pack.klv.part")));
}

// Usage errors exit with 2 and print the usage text to stderr. --help exits with 0 and prints it
// to stdout.
TEST_F(KlvArchiveTest, FailuresAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case usage[] = {{{}, 2},
                        {{"pack"}, 2},
                        {{"list"}, 2},
                        {{"extract", "a"}, 2},
                        {{"cat", "a", "b", "c"}, 2},
                        {{"list", "--help"}, 0}};
  for (const Case& c : usage) {
    Outcome outcome = RunTool(c.args);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_NE((c.code == 0 ? outcome.out : outcome.err).find("usage: klvarchive"), std::string::npos);
  }

  // A file that does not start with the archive signature is rejected with exit 1.
  Put("not.klv", Bytes("PK this is something else"));
  Outcome notArchive = RunTool({"list", Native("not.klv")});
  EXPECT_EQ(notArchive.code, 1);
  EXPECT_NE(notArchive.err.find("not a KLV archive"), std::string::npos) << notArchive.err;
  EXPECT_EQ(RunTool({"list", Native("none.klv")}).code, 1);
  EXPECT_EQ(RunTool({"create", Native("x.klv"), Native("no-such-folder")}).code, 1);
  // A version with three parts instead of four is refused.
  EXPECT_EQ(RunTool({"create", "--version", "1.2.3", Native("x.klv"), Native(".")}).code, 1);

  // An entry whose name leaves the folder: refused by name, nothing written.
  std::vector<uint8_t> evil = Bytes("evil");
  // No version bytes, so list shows 0.0.0.0. Each entry is an 8-byte frame header plus 4 bytes, 12
  // in all. The table is 12 + 17 + 22 = 51 bytes after a 4-byte header, so the blocks start at 55
  // and 67, as the listing shows.
  Put("evil.klv", klv2test::HandArchive({{"ok.txt", klv2test::Frame("RAW", 4, evil)},
                                         {"..\\evil.txt", klv2test::Frame("RAW", 4, evil)}},
                                        false));
  // The bad name is found before anything is written, so even ok.txt is not extracted and box is
  // never made.
  Outcome refused = RunTool({"extract", Native("evil.klv"), Native("box/in")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("..\\evil.txt"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(Native("box")));
  Outcome listed = RunTool({"list", Native("evil.klv")});
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out, "version 0.0.0.0\nok.txt\t4\t12\t55\n..\\evil.txt\t4\t12\t67\n");
  // list and cat still work on this archive, and cat matches the name regardless of case.
  Outcome cat = RunTool({"cat", Native("evil.klv"), "OK.TXT"});
  EXPECT_EQ(cat.out, "evil");

  // Names that differ only in case cannot be kept apart: refused both ways
  // (a Windows folder cannot hold such twins to begin with).
#ifndef _WIN32
  Put("twins/Read.me", Bytes("one"));
  Put("twins/READ.ME", Bytes("two"));
  Outcome twins = RunTool({"create", Native("twins.klv"), Native("twins")});
  EXPECT_EQ(twins.code, 1);
  EXPECT_NE(twins.err.find("only in case"), std::string::npos) << twins.err;
  EXPECT_FALSE(fs::exists(Native("twins.klv")));
#endif
  // When extracting, entries differing only in case are refused before anything is written, with
  // the second name in the error.
  Put("twins.klv", klv2test::HandArchive({{"Read.me", klv2test::Frame("RAW", 3, Bytes("one"))},
                                          {"READ.ME", klv2test::Frame("RAW", 3, Bytes("two"))}}));
  Outcome apart = RunTool({"extract", Native("twins.klv"), Native("apart")});
  EXPECT_EQ(apart.code, 1);
  EXPECT_NE(apart.err.find("READ.ME"), std::string::npos) << apart.err;
  EXPECT_FALSE(fs::exists(Native("apart")));
}

// What a hostile archive or a planted link could do to klvarchive extract:
// a damaged block fails with exit 1 and writes nothing; a link in the target
// folder is never followed.
TEST_F(KlvArchiveTest, DamagedEntriesAndPlantedLinks) {
  const std::vector<uint8_t> content = Bytes("content");
  std::vector<uint8_t> damaged = klv2test::HandArchive({{"a.txt", klv2test::Frame("RAW", 7, content)}});
  // The single block is the archive's last 15 bytes, an 8-byte frame header plus 7 bytes of
  // content, so its tag starts 15 bytes from the end.
  damaged[damaged.size() - 7 - 8] = 'X';  // the block's tag: "XAW"
  Put("damaged.klv", damaged);
  Outcome broken = RunTool({"extract", Native("damaged.klv"), Native("d")});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("damaged entry"), std::string::npos) << broken.err;
  // The damaged entry leaves no partial file behind.
  EXPECT_FALSE(fs::exists(Native("d/a.txt")));

#ifndef _WIN32
  // Each round plants one link in the target t, either sub pointing at the outside folder or f.txt
  // pointing at outside/f.txt. Extraction must refuse, leave outside/f.txt as "mine" and create no
  // x.txt there.
  Put("linked.klv", klv2test::HandArchive({{"sub\\x.txt", klv2test::Frame("RAW", 7, content)},
                                           {"f.txt", klv2test::Frame("RAW", 7, content)}}));
  Put("outside/f.txt", Bytes("mine"));
  fs::create_directories(Native("t"));
  for (const char* link : {"sub", "f.txt"}) {
    SCOPED_TRACE(link);
    // fs::remove deletes the previous round's link itself, not its target. A name that is absent
    // is simply not removed.
    fs::remove(Native("t/sub"));
    fs::remove(Native("t/f.txt"));
    if (std::string(link) == "sub")
      fs::create_directory_symlink(Native("outside"), Native("t/sub"));
    else
      fs::create_symlink(Native("outside/f.txt"), Native("t/f.txt"));
    Outcome refused = RunTool({"extract", Native("linked.klv"), Native("t")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("symbolic link"), std::string::npos) << refused.err;
    EXPECT_EQ(kovtest::ReadNativeFile(Native("outside/f.txt")), Bytes("mine"));
    EXPECT_FALSE(fs::exists(Native("outside/x.txt")));
  }
#endif
}

}  // namespace
