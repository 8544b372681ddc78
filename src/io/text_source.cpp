#include "io/text_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "io/byte_source.h"
#include "numerics/check.h"
#include "numerics/data.h"

// Standard input: the bytes read for the plan, kept for the one pass that follows.
struct text_source::once_state {
  std::unique_ptr<byte_source> input;
  std::string head;     // the bytes read from it so far, while no pass has opened it
  bool at_end = false;  // head holds all of it
  bool opened = false;  // a pass has read it
};

namespace {

void add_file(std::vector<text_source::part>& parts, const std::string& path, std::uint64_t size)
{
  parts.push_back({path, size, [path] {
                     auto source = std::make_shared<byte_source>(path);
                     return read_function([source](char* into, std::size_t size) { return source->read(into, size); });
                   }});
}

}  // namespace

text_source text_source::of_paths(const std::vector<std::string>& paths)
{
  STUDY_CHECK(!paths.empty());
  text_source source;
  namespace fs = std::filesystem;
  for (const std::string& path : paths) {
    if (path == "-") {
      if (source.standard_input_) throw data_file_error("standard input: named twice as data");
      source.standard_input_ = std::make_shared<once_state>();
      source.standard_input_part_ = source.parts_.size();
      source.parts_.push_back({"standard input", 0, nullptr});
      continue;
    }
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || name[0] == '_' || !entry.is_regular_file(error)) continue;
        files.push_back(entry.path());
      }
      if (error) throw data_file_error("cannot read the directory " + path + ": " + error.message());
      if (files.empty()) throw data_file_error(path + ": a directory without data files");
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) add_file(source.parts_, file.string(), fs::file_size(file, error));
    } else {
      // A missing file is named when it is opened.
      const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
      add_file(source.parts_, path, error ? 0 : size);
    }
  }
  return source;
}

text_source text_source::of_text(std::string_view text, std::string name)
{
  text_source source;
  source.parts_.push_back({std::move(name), text.size(), [text] {
                             auto at = std::make_shared<std::size_t>(0);
                             return read_function([text, at](char* into, std::size_t size) {
                               const std::size_t n = std::min(size, text.size() - *at);
                               std::memcpy(into, text.data() + *at, n);
                               *at += n;
                               return n;
                             });
                           }});
  return source;
}

text_source text_source::of_parts(std::vector<part> parts)
{
  text_source source;
  source.parts_ = std::move(parts);
  return source;
}

std::uint64_t text_source::size_hint() const
{
  std::uint64_t total = 0;
  for (const part& p : parts_) total += p.size_hint;
  return total;
}

std::string text_source::head(std::size_t part, std::size_t bytes) const
{
  std::string head;
  if (standard_input_ && part == standard_input_part_) {
    once_state& in = *standard_input_;
    STUDY_CHECK(!in.opened);  // the plan is settled before the pass
    if (!in.input) in.input = std::make_unique<byte_source>("-");
    while (in.head.size() < bytes && !in.at_end) {
      const std::size_t before = in.head.size();
      in.head.resize(std::max(bytes, before + 4096));
      const std::size_t got = in.input->read(in.head.data() + before, in.head.size() - before);
      in.head.resize(before + got);
      in.at_end = got == 0;
    }
    return in.head.substr(0, bytes);
  }
  const read_function read = parts_[part].open();
  head.resize(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    const std::size_t got = read(head.data() + filled, bytes - filled);
    if (got == 0) break;
    filled += got;
  }
  head.resize(filled);
  return head;
}

read_function text_source::open(std::size_t part) const
{
  if (!(standard_input_ && part == standard_input_part_)) return parts_[part].open();
  once_state& in = *standard_input_;
  if (in.opened)
    throw data_file_error("standard input: read once already; a data set that needs more than one pass must be a "
                          "file or a directory");
  in.opened = true;
  if (!in.input) in.input = std::make_unique<byte_source>("-");
  auto state = standard_input_;
  auto replayed = std::make_shared<std::size_t>(0);
  return [state, replayed](char* into, std::size_t size) -> std::size_t {
    if (*replayed < state->head.size()) {
      const std::size_t n = std::min(size, state->head.size() - *replayed);
      std::memcpy(into, state->head.data() + *replayed, n);
      *replayed += n;
      return n;
    }
    return state->at_end ? 0 : state->input->read(into, size);
  };
}
