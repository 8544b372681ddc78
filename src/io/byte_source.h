#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Files as streams of bytes: the one place that opens, reads, writes and closes them.
// Every failure throws data_file_error with a message that names the file.

// What tells a file from another (its device and inode) and one state of it from a
// later one (its size and modification time).
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool same_file(const file_identity& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const file_identity&) const = default;
};

// The identity of the file `path` names, symbolic links followed; nothing when there is
// no such file.
std::optional<file_identity> identity_of(const std::string& path);

// The bytes of a file, front to back. A compressed file, known by its first bytes
// whatever its name (gzip 1f 8b, zstd 28 b5 2f fd, bzip2 "BZh" and a digit), is
// decompressed while it is read, through zlib, libzstd or libbz2, concatenated streams
// one after another; a truncated or corrupt stream is an error. A file that cannot be
// read twice (a pipe) is taken for one by its name ending in ".gz", ".zst" or ".bz2"
// instead, and is an error when it is not. The path "-" is standard input ("standard
// input" in messages), plain or gzip; zstd or bzip2 there is refused, naming the pipe.
class byte_source {
 public:
  explicit byte_source(std::string path);
  ~byte_source();
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;

  // Up to `size` bytes into `into`; 0 only at the end of the file.
  std::size_t read(char* into, std::size_t size);
  // Passes over the next `bytes` bytes, or to the end when fewer are left: a plain
  // file seeks, a compressed one is decompressed and the bytes dropped.
  void skip(std::uint64_t bytes);

  // Whether the file is decompressed as it is read.
  bool compressed() const { return gz_ != nullptr || decoder_ != nullptr; }
  // The bytes the file holds, as read: the size of a plain file, the size a gzip
  // trailer records (exact below 4 GiB) or a zstd frame's header, 0 when unknown. A hint
  // for sizing buffers, never a promise.
  std::uint64_t size_hint() const { return size_hint_; }
  // The most bytes the file can hold as read: a plain file's size; for a gzip file
  // deflate's greatest ratio (1032 to 1) times its compressed size, since its trailer
  // keeps only the last member's size modulo 2^32; nothing for standard input.
  std::optional<std::uint64_t> size_bound() const { return size_bound_; }
  const std::string& path() const { return path_; }
  // The file as it was opened (nothing for standard input).
  const std::optional<file_identity>& identity() const { return identity_; }

 private:
  struct file_closer {
    void operator()(std::FILE* f) const;
  };
  std::string path_;
  std::optional<file_identity> identity_;
  std::unique_ptr<std::FILE, file_closer> file_;  // a plain file
  void* gz_ = nullptr;                            // a gzFile, for a gzip one
  struct decoder;
  std::unique_ptr<decoder> decoder_;              // reads file_ for a zstd or bzip2 one
  bool either_ = false;                           // gz_ reads plain text too (standard input)
  bool checked_start_ = false;                    // its first bytes were checked for zstd and bzip2
  std::uint64_t size_hint_ = 0;
  std::optional<std::uint64_t> size_bound_;
};

// A file written front to back into a partial file beside it (the same directory, a
// unique hidden name ".NAME.partial-XXXXXX.EXT", created exclusively, never through a
// symbolic link), which `finish` renames over the path: a reader never sees a partial
// file there, and a run that fails before then, or is ended by a signal the command
// lines catch (remove_partial_outputs), leaves an earlier file as it was and no partial
// file behind. The new file takes the mode of the file it replaces, or that of any new
// file. A path that names a device or a pipe (/dev/null) is written where it is. Every
// write is checked; every failure throws data_file_error naming the path.
class byte_sink {
 public:
  explicit byte_sink(std::string path);
  // Removes the partial file, unless finished.
  ~byte_sink();
  byte_sink(const byte_sink&) = delete;
  byte_sink& operator=(const byte_sink&) = delete;

  void write(std::string_view bytes);
  // Writes out what is buffered, so that a reader of the partial file sees every byte
  // written so far.
  void flush();
  // flush, then the file put in place: synced, closed and renamed over the path.
  void finish();
  const std::string& path() const { return path_; }
  // The partial file, which another program may write instead (a plotter told its
  // name); the path itself for a device or a pipe.
  const char* partial_path() const { return partial_ ? partial_.get() : path_.c_str(); }

 private:
  struct file_closer {
    void operator()(std::FILE* f) const;
  };
  [[noreturn]] void fail() const;
  void discard();
  std::string path_;
  std::unique_ptr<char[]> partial_;  // its name, held where the signal handler's list points
  std::unique_ptr<std::FILE, file_closer> file_;
};

// Throws data_file_error naming `path` when a byte_sink could not write it (its folder
// missing or read-only, the path a directory), leaving nothing behind: a program tries
// its outputs so before any work.
void check_writable(const std::string& path);

// Removes the partial file of every byte_sink not yet finished. Safe in a signal
// handler (it only unlinks), for a program that is about to end on a signal.
void remove_partial_outputs();
