#pragma once

// A delimited text as the streamed fits meet it: one file, its .gz and a directory of
// its parts, each with its row stream, beside the same rows loaded into memory.

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "io/delimited_reader.h"
#include "io/read_plan.h"
#include "io/row_stream.h"
#include "io/text_source.h"
#include "test_support.h"

namespace test_support {

class stream_fixture {
 public:
  // The text (a header line first), cut into parts of `part_rows` data lines each,
  // read by `options` in blocks of `block_bytes`.
  stream_fixture(const std::string& text, delimited_options options, std::size_t part_rows = 1000,
                 std::size_t block_bytes = 4096)
      : file_(text, "data.csv"), options_(std::move(options))
  {
    options_.block_bytes = block_bytes;
    const std::string gz = file_.directory() + "/data.csv.gz";
    gzFile out = gzopen(gz.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
    const std::string parts = file_.directory() + "/parts";
    std::filesystem::create_directory(parts);
    const std::size_t header_end = text.find('\n') + 1;
    const std::string header = text.substr(0, header_end);
    std::size_t at = header_end;
    for (int part = 0; at < text.size(); ++part) {
      std::size_t end = at;
      for (std::size_t line = 0; line < part_rows && end < text.size(); ++line) end = text.find('\n', end) + 1;
      char name[32];
      std::snprintf(name, sizeof name, "/part-%05d.csv", part);
      std::ofstream(parts + name, std::ios::binary) << header << text.substr(at, end - at);
      at = end;
    }
    paths_ = {file_.path(), gz, parts};
    for (const std::string& path : paths_) {
      sources_.push_back(std::make_unique<text_source>(text_source::of_paths({path})));
      plans_.push_back(settle_read_plan(*sources_.back(), options_));
    }
  }

  // The kinds of text: 0 the file, 1 its .gz, 2 the directory of parts.
  static constexpr int kinds = 3;
  static const char* kind_name(int kind) { return kind == 0 ? "file" : kind == 1 ? "gz" : "parts"; }
  std::unique_ptr<row_stream> stream(int kind, int threads) const
  {
    return text_row_stream(*sources_[static_cast<std::size_t>(kind)], plans_[static_cast<std::size_t>(kind)], threads,
                           options_.response_check);
  }
  const std::string& path(int kind) const { return paths_[static_cast<std::size_t>(kind)]; }
  const text_source& source(int kind) const { return *sources_[static_cast<std::size_t>(kind)]; }
  const read_plan& plan(int kind) const { return plans_[static_cast<std::size_t>(kind)]; }
  const delimited_options& options() const { return options_; }
  // The file's rows in memory, read by the same options.
  delimited_data loaded() const { return read_delimited(file_.path(), options_); }

 private:
  temp_file file_;
  delimited_options options_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<text_source>> sources_;
  std::vector<read_plan> plans_;
};

}  // namespace test_support
