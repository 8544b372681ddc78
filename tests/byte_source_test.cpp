/*
 * Checks reading plain or compressed files through a source of bytes, and writing through a sink
 * that shows its result only once it is complete. The sink collects output in a partial file
 * beside the target, and finishing puts that file in place; a sink destroyed earlier leaves the
 * target as it was. Each test works in a temporary folder and lists what is left there, so stray
 * files count as failures. The last test covers how two names are recognised as one file.
 */
#include "io/byte_source.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "numerics/data.h"
#include "test_support.h"

using test_support::temp_file;

namespace {

std::string text_of(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder but `except`.
std::vector<std::string> others_in(const std::string& folder, const std::string& except)
{
  // The order of a directory listing is unspecified, so the tests compare lists of at most one
  // name, or only their size.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
  return names;
}

unsigned mode_of(const std::string& path)
{
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  // Masks off the file type and keeps the permission and special bits: a regular file's 0100640
  // becomes 0640.
  return status.st_mode & 07777;
}

// `text` compressed by zstd or bzip2, in `pieces` streams one after another.
std::string compressed(const std::string& kind, const std::string& text, int pieces = 1)
{
  std::string out;
  for (int i = 0; i < pieces; ++i) {
    // Both ends are rounded the same way, so the pieces join without a gap or overlap: 10 bytes in
    // 3 pieces start at 0, 3 and 6 and have lengths 3, 3 and 4.
    const std::string piece = text.substr(text.size() * i / pieces, text.size() * (i + 1) / pieces - text.size() * i / pieces);
    // Compression can enlarge data it cannot shrink, so the buffer has half as much again and 1024
    // bytes to spare; it is cut to the size really made afterwards.
    std::string bytes(piece.size() + piece.size() / 2 + 1024, '\0');
    if (kind == "zstd") {
      const std::size_t made = ZSTD_compress(bytes.data(), bytes.size(), piece.data(), piece.size(), 3);
      EXPECT_FALSE(ZSTD_isError(made));
      bytes.resize(made);
    } else {
      unsigned made = static_cast<unsigned>(bytes.size());
      EXPECT_EQ(BZ2_bzBuffToBuffCompress(bytes.data(), &made, const_cast<char*>(piece.data()),
                                         static_cast<unsigned>(piece.size()), 9, 0, 0),
                BZ_OK);
      bytes.resize(made);
    }
    out += bytes;
  }
  return out;
}

std::string read_all(const std::string& path)
{
  byte_source source(path);
  std::string text;
  char buffer[999];  // an odd size: reads end inside frames
  // A return of 0 is the only end; a short read just means another turn of the loop.
  for (std::size_t got; (got = source.read(buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

std::string read_error(const std::string& path)
{
  try {
    read_all(path);
  } catch (const data_file_error& e) {
    return e.what();
  }
  // A text no expected message equals, so a file that wrongly reads without error fails the
  // comparison.
  return "no error";
}

}  // namespace

TEST(ByteSource, ZstdAndBzip2FilesAreKnownByTheirFirstBytesAndDecompressed)
{
  std::string text;
  // Scrambles the numbers so that the lines vary: i = 2 gives 15838 % 10007 = 5831, hence
  // "5831,x2".
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + ",x" + std::to_string(i) + "\n";
  const temp_file folder;
  for (const std::string kind : {"zstd", "bzip2"})
    for (int pieces : {1, 3}) {
      SCOPED_TRACE(kind + " in " + std::to_string(pieces) + " streams");
      // A name that says nothing of the compression.
      const std::string path = folder.directory() + "/data.csv";
      // The temporary stream is destroyed at the end of the statement, which closes the file
      // before it is read back.
      std::ofstream(path, std::ios::binary) << compressed(kind, text, pieces);
      EXPECT_TRUE(byte_source(path).compressed());
      EXPECT_EQ(read_all(path), text);
      byte_source skipping(path);
      // The count is in decompressed bytes, as the comparison with the text from 12345 on shows.
      skipping.skip(12345);
      std::string rest(text.size(), '\0');
      std::size_t got = 0;
      // The buffer is as long as the whole text, so 12345 bytes of room remain at the end and a
      // return of 0 can only mean the end of the data, not a full buffer.
      for (std::size_t n; (n = skipping.read(rest.data() + got, rest.size() - got)) > 0;) got += n;
      EXPECT_EQ(rest.substr(0, got), text.substr(12345));
    }
  // A zstd frame records its size.
  const std::string path = folder.directory() + "/one.zst";
  std::ofstream(path, std::ios::binary) << compressed("zstd", text);
  EXPECT_EQ(byte_source(path).size_hint(), text.size());
}

TEST(ByteSource, ACutShortOrCorruptZstdOrBzip2FileIsAnErrorNamingIt)
{
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",1.5\n";
  const temp_file folder;
  const std::string path = folder.directory() + "/data.csv";
  for (const std::string kind : {"zstd", "bzip2"}) {
    SCOPED_TRACE(kind);
    const std::string whole = compressed(kind, text);
    // Two thirds of the compressed bytes keep a valid beginning, so the file is still recognised
    // and only its end is missing.
    std::ofstream(path, std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
    EXPECT_EQ(read_error(path), path + ": the compressed data are cut short (a" + (kind == "zstd" ? " zstd" : " bzip2") +
                                    " stream without its end)");
    std::string broken = whole;
    // The first ten bytes stay, so that the format is still recognised; XOR with a nonzero value
    // changes each of the fifty that follow.
    for (std::size_t i = 10; i < 60; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x5a);
    std::ofstream(path, std::ios::binary) << broken;
    EXPECT_TRUE(read_error(path).starts_with(path + ": corrupt compressed data (")) << read_error(path);
  }
}

TEST(ByteSink, WritesAHiddenPartialFileBesideThePathAndPutsItInPlaceOnlyWhenFinished)
{
  const temp_file earlier("earlier\n", "out.csv");
  const std::string folder = earlier.directory();
  byte_sink sink(earlier.path());
  sink.write("new\n");
  // Without the flush the text might still be in a buffer when the partial file is read below.
  sink.flush();
  EXPECT_EQ(text_of(earlier.path()), "earlier\n");
  const std::vector<std::string> partial = others_in(folder, "out.csv");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].rfind(".out.partial-", 0), 0u) << partial[0];
  // The six characters in the middle vary, so only the length is compared: 13 + 6 + 4 = 23. The
  // target's extension stays at the end.
  EXPECT_EQ(partial[0].size(), std::string(".out.partial-XXXXXX.csv").size()) << partial[0];
  EXPECT_EQ(folder + "/" + partial[0], sink.partial_path());
  EXPECT_EQ(text_of(sink.partial_path()), "new\n");
  sink.finish();
  EXPECT_EQ(text_of(earlier.path()), "new\n");
  EXPECT_TRUE(others_in(folder, "out.csv").empty());
}

TEST(ByteSink, ASinkNotFinishedLeavesAnEarlierFileAsItWasAndNoPartialFile)
{
  for (bool earlier_file : {true, false}) {
    SCOPED_TRACE(earlier_file ? "an earlier file" : "no earlier file");
    // The unrelated file shows that cleaning up removes the sink's own file and nothing else.
    const temp_file folder("", "other.txt");
    const std::string path = folder.directory() + "/out.csv";
    if (earlier_file) std::ofstream(path) << "earlier\n";
    {
      byte_sink sink(path);
      sink.write("new\n");
      sink.flush();
    }
    EXPECT_EQ(std::filesystem::exists(path), earlier_file);
    EXPECT_EQ(earlier_file ? text_of(path) : "", earlier_file ? "earlier\n" : "");
    EXPECT_EQ(others_in(folder.directory(), "out.csv"), std::vector<std::string>{"other.txt"});
    // Asking whether a path can be written must leave no trace: it neither creates the target nor
    // leaves a partial file behind.
    check_writable(path);
    EXPECT_EQ(std::filesystem::exists(path), earlier_file);
    EXPECT_EQ(others_in(folder.directory(), "out.csv"), std::vector<std::string>{"other.txt"});
  }
}

TEST(ByteSink, TheFileTakesTheModeOfTheOneItReplacesOrThatOfANewFile)
{
  const temp_file earlier("earlier\n", "out.csv");
  chmod(earlier.path(), 0640);
  byte_sink replacing(earlier.path());
  replacing.finish();
  EXPECT_EQ(mode_of(earlier.path()), 0640u);

  // The mask decides the mode of a new file, 0666 without the bits of 022 being 0644. It belongs
  // to the whole process, so it is put back before the check that could fail.
  const mode_t mask = umask(022);
  const std::string fresh = earlier.directory() + "/fresh.csv";
  byte_sink creating(fresh);
  creating.finish();
  umask(mask);
  EXPECT_EQ(mode_of(fresh), 0644u);
}

TEST(ByteSink, RemovingThePartialOutputsRemovesTheFileOfEverySinkNotFinished)
{
  const temp_file folder("", "other.txt");
  byte_sink first(folder.directory() + "/a.csv");
  byte_sink second(folder.directory() + "/b.png");
  byte_sink finished(folder.directory() + "/c.csv");
  finished.finish();
  // Two partial files and the finished c.csv. The two open sinks are destroyed only at the end of
  // the test, when their files are already gone, and have to cope with that.
  EXPECT_EQ(others_in(folder.directory(), "other.txt").size(), 3u);
  remove_partial_outputs();
  EXPECT_EQ(others_in(folder.directory(), "other.txt"), std::vector<std::string>{"c.csv"});
}

TEST(ByteSink, APathThatCannotBeAFileIsRefusedNamingIt)
{
  const temp_file folder("", "other.txt");
  const std::string& d = folder.directory();
  const struct {
    std::string path;
    std::string message;
  } cases[] = {{d, "cannot write " + d + ": it is a directory"},
               {d + "/", "cannot write " + d + "/: it is a directory"},
               {d + "/missing/out.csv", "cannot write " + d + "/missing/out.csv: No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      check_writable(c.path);
      // Records a failure without throwing, so the handler below does not catch it and the
      // remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const data_file_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(others_in(d, ""), std::vector<std::string>{"other.txt"});
}

TEST(ByteSink, ASymbolicLinkAtThePathIsReplacedAndItsTargetKept)
{
  const temp_file target("target\n", "target.csv");
  const std::string link = target.directory() + "/link.csv";
  std::filesystem::create_symlink(target.path(), link);
  byte_sink sink(link);
  sink.write("new\n");
  sink.finish();
  EXPECT_EQ(text_of(target.path()), "target\n");
  // The new file takes the place of the link itself; writing through the link would have changed
  // the target's text.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(text_of(link), "new\n");
}

TEST(ByteSink, ADeviceIsWrittenWhereItIs)
{
  // A device cannot be swapped for a finished partial file: that would leave an ordinary file
  // under its name, which the last check would notice.
  byte_sink sink("/dev/null");
  sink.write("nothing\n");
  sink.finish();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(FileIdentity, TellsTheSameFileByDeviceAndInodeWhateverTheName)
{
  const temp_file file("rows\n", "data.csv");
  const std::string d = file.directory();
  std::filesystem::create_symlink(file.path(), d + "/link.csv");
  std::filesystem::create_hard_link(file.path(), d + "/hard.csv");
  // Holds the same bytes but is a file of its own, so equal size and content must not be enough to
  // count as the same file.
  std::filesystem::copy_file(file.path(), d + "/copy.csv");
  const std::optional<file_identity> original = identity_of(file.path());
  ASSERT_TRUE(original.has_value());
  EXPECT_EQ(original->size, 5u);
  for (const char* same : {"/link.csv", "/hard.csv", "/./data.csv"}) EXPECT_TRUE(identity_of(d + same)->same_file(*original)) << same;
  EXPECT_FALSE(identity_of(d + "/copy.csv")->same_file(*original));
  EXPECT_FALSE(identity_of(d + "/missing.csv").has_value());
  EXPECT_EQ(byte_source(file.path()).identity(), original);
}
