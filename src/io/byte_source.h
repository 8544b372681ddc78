#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// Files as streams of bytes: the one place that opens, reads, writes and closes them.
// Every failure throws data_file_error with a message that names the file.

// The bytes of a file, front to back. A gzip file, known by its first two bytes
// (1f 8b) whatever its name, is decompressed through zlib while it is read; a truncated
// or corrupt stream is an error. A file that cannot be read twice (a pipe) is taken for
// gzip by its name ending in ".gz" instead, and is an error when it is not. The path
// "-" is standard input ("standard input" in messages), plain or gzip.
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
  bool compressed() const { return gz_ != nullptr; }
  // The bytes the file holds, as read: the size of a plain file, the size a gzip
  // trailer records for a compressed one (exact below 4 GiB), 0 when unknown. A hint
  // for sizing buffers, never a promise.
  std::uint64_t size_hint() const { return size_hint_; }
  const std::string& path() const { return path_; }

 private:
  struct file_closer {
    void operator()(std::FILE* f) const;
  };
  std::string path_;
  std::unique_ptr<std::FILE, file_closer> file_;  // a plain file
  void* gz_ = nullptr;                            // a gzFile, for a compressed one
  bool either_ = false;                           // gz_ reads plain text too (standard input)
  std::uint64_t size_hint_ = 0;
};

// A file written front to back: created or truncated at construction, and every write
// checked. `finish` flushes and closes it and reports a failure that only shows then.
class byte_sink {
 public:
  explicit byte_sink(std::string path);
  void write(std::string_view bytes);
  // Writes out what is buffered, so that a reader sees every byte written so far.
  void flush();
  // flush, then close; the destructor closes without reporting.
  void finish();
  const std::string& path() const { return path_; }

 private:
  struct file_closer {
    void operator()(std::FILE* f) const;
  };
  [[noreturn]] void fail() const;
  std::string path_;
  std::unique_ptr<std::FILE, file_closer> file_;
};
