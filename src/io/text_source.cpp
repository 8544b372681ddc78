/*
 * Turns paths, directories, a text in memory or ready-made parts into one ordered list of parts,
 * each opened as a function that reads its bytes. `parts_` and `once_` run side by side, index for
 * index: a null entry in `once_` means the part can be opened again, a state means its bytes come
 * only once. For the latter, `head` must come before `open`, since it keeps what it reads for
 * `open` to replay. `check_unchanged` compares the files with the identities taken when their
 * parts were made.
 */
#include "io/text_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "io/byte_source.h"
#include "numerics/check.h"
#include "numerics/data.h"

// A text that can be read once (standard input, a pipe): the bytes read for the plan,
// kept for the one pass that follows.
struct text_source::once_state {
  std::string path;
  // Null until `head` or `open` first needs it, so building the source reads nothing from a pipe.
  std::unique_ptr<byte_source> input;
  std::string head;     // the bytes read from it so far, while no pass has opened it
  bool at_end = false;  // head holds all of it
  bool opened = false;  // a pass has read it
};

namespace {

// A file's part, its size the bytes it holds once decompressed (as byte_source tells
// it); a file that cannot be opened is named here.
text_source::part file_part(const std::string& path)
{
  const byte_source file(path);
  const std::uint64_t size = file.size_hint();
  // Holds the path by value, since the part keeps this function long after `file_part` has
  // returned.
  const auto open_at = [path](std::uint64_t from) {
    // Shared because a read function can be copied: the copies then go on from one position, while
    // each new opening has its own.
    auto source = std::make_shared<byte_source>(path);
    source->skip(from);
    return read_function([source](char* into, std::size_t size) { return source->read(into, size); });
  };
  return {path, size, [open_at] { return open_at(0); }, open_at, file.identity(), file.compressed(), file.size_bound()};
}

// The files and folders found under a directory of parts.
struct part_tree {
  std::vector<std::string> files;    // in name order, those of a folder where its name falls
  std::vector<std::string> folders;  // the directory and every folder under it
};

// Adds the parts under `folder` to `tree`: its regular files and, read where their
// names fall, its folders' (names that begin with '.' or '_' left out). A folder named
// key=value is refused, not read: its name holds a value that none of its files does.
// `above` holds the folders it is in, so that a link back to one is refused, not
// followed for ever. Anything else (a broken link, a pipe, a folder that cannot be
// read) is refused naming it: no part is passed over unsaid.
void add_parts(const std::filesystem::path& folder, part_tree& tree, std::vector<file_identity>& above)
{
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, error);
  // An error halfway ends the loop and throws below, so a listing cut short is never taken for the
  // whole directory.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
  if (error) throw data_file_error("cannot read the directory " + folder.string() + ": " + error.message());
  // Directory iteration has no set order; sorting fixes the order of the parts, and with it the
  // row numbers.
  std::sort(entries.begin(), entries.end());
  tree.folders.push_back(folder.string());
  std::vector<std::string> partitions;
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.empty() || name[0] == '.' || name[0] == '_') continue;
    // Follows links, so a link to a file or folder counts as its target. A broken link does not
    // exist here, and only `symlink_status` below can still see the link itself.
    const fs::file_status status = fs::status(entry, error);
    if (!fs::exists(status)) {
      std::error_code link_error;
      if (fs::is_symlink(fs::symlink_status(entry, link_error)))
        throw data_file_error(entry.string() + ": a symbolic link to " + fs::read_symlink(entry, link_error).string() +
                              ", which does not exist");
      throw data_file_error("cannot read " + entry.string() + ": " + error.message());
    }
    if (fs::is_regular_file(status)) {
      tree.files.push_back(entry.string());
    } else if (fs::is_directory(status)) {
      if (name.find('=') != std::string::npos) {
        // Gathered rather than thrown at once, so that the message can list several of them.
        partitions.push_back(name);
        continue;
      }
      const std::optional<file_identity> id = identity_of(entry.string());
      if (!id) throw data_file_error("cannot read the directory " + entry.string());
      for (const file_identity& outer : above)
        if (outer.same_file(*id))
          throw data_file_error(entry.string() + ": a link to a folder it is in; its parts would be read for ever");
      // Holds only the chain of folders down to this one, popped after the call. Two sibling links
      // to one outside folder are therefore both read, and only a link back up the chain is
      // refused.
      above.push_back(*id);
      add_parts(entry, tree, above);
      above.pop_back();
    } else {
      throw data_file_error(entry.string() + ": neither a file nor a folder, in a directory read as parts");
    }
  }
  if (!partitions.empty()) {
    std::string list;
    // Names at most five: with seven such folders the list is the first five, then ", ...".
    for (std::size_t i = 0; i < partitions.size() && i < 5; ++i) list += (i ? ", " : "") + partitions[i];
    if (partitions.size() > 5) list += ", ...";
    throw data_file_error(folder.string() + ": holds partition folders named key=value (" + list +
                          "), whose names hold a column that their files do not; give the folders themselves as "
                          "the data, or move their files into folders without '=' in their names");
  }
}

// The parts under a directory (see add_parts), in name order.
part_tree directory_parts(const std::string& path)
{
  part_tree tree;
  std::vector<file_identity> above;
  // The top directory starts the chain, so a link deep inside that leads back to it is caught too.
  if (const std::optional<file_identity> id = identity_of(path)) above.push_back(*id);
  add_parts(path, tree, above);
  return tree;
}

}  // namespace

// Returns the input file that `output` already is, or "" for none. Identities are compared, not
// spellings, so another path to the same file is found; a directory stands for each of its parts.
std::string input_file_at(const std::string& output, const std::vector<std::string>& inputs)
{
  const std::optional<file_identity> written = identity_of(output);
  // Nothing exists at `output` yet, so it cannot be one of the inputs.
  if (!written) return "";
  std::error_code error;
  for (const std::string& path : inputs) {
    if (path == "-") continue;
    std::vector<std::string> files{path};
    if (std::filesystem::is_directory(path, error)) {
      try {
        files = directory_parts(path).files;
      } catch (const data_file_error&) {
        continue;  // the read names it
      }
    }
    for (const std::string& file : files)
      if (const std::optional<file_identity> read = identity_of(file); read && read->same_file(*written)) return file;
  }
  return "";
}

// Looks at the folder `output` would be written in, so it works before the file exists. What comes
// back is the input as the caller gave it, not the subfolder that matched.
std::string input_directory_holding(const std::string& output, const std::vector<std::string>& inputs)
{
  std::string folder = std::filesystem::path(output).parent_path().string();
  // A bare file name has an empty parent path, which means the current directory.
  if (folder.empty()) folder = ".";
  const std::optional<file_identity> holder = identity_of(folder);
  if (!holder) return "";
  std::error_code error;
  for (const std::string& path : inputs) {
    if (path == "-" || !std::filesystem::is_directory(path, error)) continue;
    // If the walk below throws, this still holds the directory itself, which is then compared
    // alone.
    std::vector<std::string> folders{path};
    try {
      folders = directory_parts(path).folders;
    } catch (const data_file_error&) {
      // the read names it
    }
    for (const std::string& folder_read : folders)
      if (const std::optional<file_identity> read = identity_of(folder_read); read && read->same_file(*holder))
        return path;
  }
  return "";
}

text_source text_source::of_paths(const std::vector<std::string>& paths)
{
  STUDY_CHECK(!paths.empty());
  text_source source;
  namespace fs = std::filesystem;
  for (const std::string& path : paths) {
    std::error_code error;
    // "-" is never looked up on disk: its empty status is no directory, and the test of the path
    // below takes it.
    const fs::file_status status = path == "-" ? fs::file_status{} : fs::status(path, error);
    if (fs::is_directory(status)) {
      const std::vector<std::string> files = directory_parts(path).files;
      if (files.empty()) throw data_file_error(path + ": a directory without data files");
      for (const std::string& file : files) {
        source.parts_.push_back(file_part(file));
        source.once_.emplace_back();
      }
    } else if (path == "-" || fs::is_fifo(status) || fs::is_character_file(status)) {
      // Two parts drawing on one stream would split its bytes between them, so the second is
      // refused.
      for (const auto& once : source.once_)
        if (once && once->path == path)
          throw data_file_error((path == "-" ? std::string("standard input") : path) + ": given twice as data");
      auto once = std::make_shared<once_state>();
      once->path = path;
      // No opening function and a size of 0: `head` and `open` go through the state pushed next to
      // it instead.
      source.parts_.push_back({path == "-" ? "standard input" : path, 0, nullptr});
      source.once_.push_back(std::move(once));
    } else {
      // A path that does not exist comes here too, and `file_part` reports it when it tries to
      // open it.
      source.parts_.push_back(file_part(path));
      source.once_.emplace_back();
    }
  }
  return source;
}

// The text is viewed, not copied: its bytes must outlive the source and every reader opened from
// it.
text_source text_source::of_text(std::string_view text, std::string name)
{
  text_source source;
  source.once_.emplace_back();
  source.parts_.push_back({std::move(name), text.size(), [text] {
                             auto at = std::make_shared<std::size_t>(0);
                             return read_function([text, at](char* into, std::size_t size) {
                               // At the end this gives 0, which readers take as the end: ten bytes
                               // read four at a time give 4, 4, 2, then 0.
                               const std::size_t n = std::min(size, text.size() - *at);
                               std::memcpy(into, text.data() + *at, n);
                               *at += n;
                               return n;
                             });
                           }});
  source.parts_.back().size_bound = text.size();
  return source;
}

text_source text_source::of_parts(std::vector<part> parts)
{
  text_source source;
  source.parts_ = std::move(parts);
  // Fills with null states, so every part given here counts as one that can be opened again.
  source.once_.resize(source.parts_.size());
  return source;
}

// Gives the number of parts when none is read once: with standard input second of three it is 1,
// with three files 3.
std::size_t text_source::first_read_once() const
{
  std::size_t part = 0;
  while (part < once_.size() && !once_[part]) ++part;
  return part;
}

std::uint64_t text_source::size_hint() const
{
  std::uint64_t total = 0;
  for (const part& p : parts_) total += p.size_hint;
  return total;
}

// One part without a bound leaves the whole without one, as a partial sum would bound nothing.
std::optional<std::uint64_t> text_source::size_bound() const
{
  std::uint64_t total = 0;
  for (const part& p : parts_) {
    if (!p.size_bound) return std::nullopt;
    total += *p.size_bound;
  }
  return total;
}

// Gives the first `bytes` bytes of a part, fewer if it ends sooner. A part that can be reopened is
// read through an opening of its own.
std::string text_source::head(std::size_t part, std::size_t bytes) const
{
  std::string head;
  if (once_[part]) {
    once_state& in = *once_[part];
    STUDY_CHECK(!in.opened);  // the plan is settled before the pass
    if (!in.input) in.input = std::make_unique<byte_source>(in.path);
    while (in.head.size() < bytes && !in.at_end) {
      const std::size_t before = in.head.size();
      // Asks for at least 4096 bytes more each turn. A first call for 100 may thus read 4096: 100
      // are returned, and all stay in `in.head` for the replay.
      in.head.resize(std::max(bytes, before + 4096));
      const std::size_t got = in.input->read(in.head.data() + before, in.head.size() - before);
      in.head.resize(before + got);
      // Only a read of nothing is the end; a pipe may give less than asked and still have more to
      // come.
      in.at_end = got == 0;
    }
    return in.head.substr(0, bytes);
  }
  const read_function read = parts_[part].open();
  head.resize(bytes);
  std::size_t filled = 0;
  // A read may also fall short here, so it is repeated until the head is full or the text ends.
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
  if (!once_[part]) return parts_[part].open();
  once_state& in = *once_[part];
  if (in.opened)
    throw data_file_error(parts_[part].name + ": read once already, and it cannot be read again; a data set read in "
                          "more than one pass must be files or a directory");
  in.opened = true;
  // Still null when `head` was never called for this part; the replay is then empty and reading
  // starts directly.
  if (!in.input) in.input = std::make_unique<byte_source>(in.path);
  // The reader shares the state, so it stays valid even if the source is destroyed first.
  auto state = once_[part];
  auto replayed = std::make_shared<std::size_t>(0);
  return [state, replayed](char* into, std::size_t size) -> std::size_t {
    // Kept bytes go out first, then the live input goes on where `head` stopped. A read that
    // reaches the end of the kept bytes returns short rather than mixing the two.
    if (*replayed < state->head.size()) {
      const std::size_t n = std::min(size, state->head.size() - *replayed);
      std::memcpy(into, state->head.data() + *replayed, n);
      *replayed += n;
      return n;
    }
    return state->at_end ? 0 : state->input->read(into, size);
  };
}

read_function text_source::open(std::size_t part, std::uint64_t from) const
{
  // Other parts have no way to start midway, so their first `from` bytes are read and thrown away
  // below.
  if (from > 0 && parts_[part].open_at && !once_[part]) return parts_[part].open_at(from);
  read_function read = open(part);
  char buffer[16 << 10];
  for (std::uint64_t left = from; left > 0;) {
    // With `from` at 40000 the reads ask for at most 16384, 16384 and 7232 bytes, so none goes
    // past the start wanted.
    const std::size_t got = read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
    // The part ends before `from`; without this the loop would never finish.
    if (got == 0) break;
    left -= got;
  }
  return read;
}

void text_source::check_unchanged() const
{
  for (const part& p : parts_) {
    // Parts without an identity, such as standard input or a text in memory, have nothing to
    // compare.
    if (!p.identity) continue;
    const std::optional<file_identity> now = identity_of(p.name);
    if (now == p.identity) continue;
    std::string what;
    // Goes from the largest change to the smallest; the last case is the same file at the same
    // size whose identity still differs.
    if (!now)
      what = "it was removed after it was first read";
    else if (!now->same_file(*p.identity))
      what = "it was replaced by another file after it was first read";
    else if (now->size != p.identity->size)
      what = "it held " + std::to_string(p.identity->size) + " bytes when first read and holds " +
             std::to_string(now->size) + " now";
    else
      what = "it was written again after it was first read";
    throw data_file_error(p.name + ": " + what + "; the data changed while it was read");
  }
}
