#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/byte_source.h"

// The text of a data set: one part or several, read one after another as one text
// (each part keeps its own header). A pass opens each part again from its start: a
// plain file is read again, a .gz file decompressed again, and standard input or a pipe,
// which cannot be read twice, allows one pass only (its first lines, read to settle the
// plan, are kept and handed to that pass first).

// Reads up to `size` bytes into `into`; 0 only at the end.
using read_function = std::function<std::size_t(char* into, std::size_t size)>;

class text_source {
 public:
  // One part of a source: its name in messages, a hint of its size (0: unknown), and
  // how it is opened from its start.
  struct part {
    std::string name;
    std::uint64_t size_hint = 0;
    std::function<read_function()> open;
    // Opens it at a byte: null, it is read from its start and the bytes before passed over.
    std::function<read_function(std::uint64_t from)> open_at = nullptr;
    // A file's identity when the source was made, which every pass checks; nothing for
    // a part that is no file of its own or is read once.
    std::optional<file_identity> identity = std::nullopt;
    // Decompressed as it is read: a pass may decompress it ahead, on a thread of its own.
    bool compressed = false;
    // The most bytes it can hold (byte_source::size_bound); nothing when unknown.
    std::optional<std::uint64_t> size_bound = std::nullopt;
  };

  // The files of `paths` in order: a directory stands for its files in name order, the
  // files of its folders read where the folders' names fall (names that begin with '.'
  // or '_' left out, as Spark's _SUCCESS and .crc files), "-" for standard input.
  // Throws data_file_error for a file that cannot be opened, a directory without files,
  // a broken link or a pipe in a directory, and a folder named key=value (a partition
  // whose value no file holds), naming them.
  static text_source of_paths(const std::vector<std::string>& paths);
  // A text in memory (which must outlive the source), `name` in messages.
  static text_source of_text(std::string_view text, std::string name);
  // Parts made by the caller, such as a text made on the fly.
  static text_source of_parts(std::vector<part> parts);

  std::size_t parts() const { return parts_.size(); }
  bool compressed(std::size_t part) const { return parts_[part].compressed; }
  const std::string& name(std::size_t part) const { return parts_[part].name; }
  std::uint64_t size_hint(std::size_t part) const { return parts_[part].size_hint; }
  // The sum of the parts' hints.
  std::uint64_t size_hint() const;
  // The sum of the parts' bounds; nothing when a part has none.
  std::optional<std::uint64_t> size_bound() const;
  // The first part that can be read once only (standard input, a pipe), or parts() when
  // every part can be read again.
  std::size_t first_read_once() const;
  bool repeatable() const { return first_read_once() == parts(); }

  // The first `bytes` bytes of a part, or all of it when it is shorter: its first lines,
  // to settle the plan from. Read again for a longer head.
  std::string head(std::size_t part, std::size_t bytes) const;
  // The part from its start, for a pass. Standard input or a pipe is opened once: a
  // second pass throws data_file_error saying so.
  read_function open(std::size_t part) const;
  // The part from its byte `from` on: a plain file seeks there, a .gz file is
  // decompressed from its start and the bytes before dropped.
  read_function open(std::size_t part, std::uint64_t from) const;
  // Throws data_file_error naming the first file part whose identity is no longer the
  // one it had when the source was made: it grew, shrank, was written again or replaced
  // since. A pass checks it before and after it reads, so that no result mixes the
  // data of one state of a file with another's.
  void check_unchanged() const;

 private:
  struct once_state;
  std::vector<part> parts_;
  std::vector<std::shared_ptr<once_state>> once_;  // per part: for one that can be read once only, else null
};

// The file among `inputs` (files, directories of parts, as of_paths reads them) that
// `output` names: the same file by device and inode, whatever the names and links; ""
// when none is, or `output` does not exist.
std::string input_file_at(const std::string& output, const std::vector<std::string>& inputs);

// The directory among `inputs` that holds `output` (by device and inode of its folder,
// whatever the names and links), whose every file would be read as a part the next
// time: "" when none does.
std::string input_directory_holding(const std::string& output, const std::vector<std::string>& inputs);
