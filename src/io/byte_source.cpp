#include "io/byte_source.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "numerics/check.h"
#include "numerics/data.h"

namespace {

std::string reason() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

bool ends_with(const std::string& text, std::string_view end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Deflate's greatest ratio of bytes out to bytes in, the stream's headers aside.
constexpr std::uint64_t gzip_greatest_ratio = 1032;

// The uncompressed size that the last gzip member's trailer records (modulo 2^32).
std::uint64_t gzip_recorded_size(std::FILE* file)
{
  unsigned char trailer[4];
  if (std::fseek(file, -4, SEEK_END) != 0 || std::fread(trailer, 1, 4, file) != 4) return 0;
  return std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 | std::uint64_t{trailer[2]} << 16 |
         std::uint64_t{trailer[3]} << 24;
}

file_identity identity_of_status(const struct stat& status)
{
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

}  // namespace

std::optional<file_identity> identity_of(const std::string& path)
{
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of_status(status);
}

void byte_source::file_closer::operator()(std::FILE* f) const { std::fclose(f); }

byte_source::byte_source(std::string path) : path_(std::move(path))
{
  if (path_ == "-") {
    // Standard input: zlib reads it as it comes, decompressing it when it is gzip.
    path_ = "standard input";
    errno = 0;
    const int descriptor = dup(STDIN_FILENO);
    gzFile gz = descriptor >= 0 ? gzdopen(descriptor, "rb") : nullptr;
    if (!gz) throw data_file_error("cannot read standard input: " + reason());
    gz_ = gz;
    either_ = true;
    gzbuffer(gz, 1 << 18);
    return;
  }
  errno = 0;
  file_.reset(std::fopen(path_.c_str(), "rb"));
  if (!file_) throw data_file_error("cannot open " + path_ + ": " + reason());
  if (struct stat status {}; fstat(fileno(file_.get()), &status) == 0) identity_ = identity_of_status(status);
  bool gzip = false;
  const bool sized = std::fseek(file_.get(), 0, SEEK_END) == 0 && std::ftell(file_.get()) >= 0;
  if (sized) {
    size_hint_ = static_cast<std::uint64_t>(std::ftell(file_.get()));
    unsigned char magic[2] = {0, 0};
    std::rewind(file_.get());
    gzip = std::fread(magic, 1, 2, file_.get()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  } else {
    gzip = ends_with(path_, ".gz");  // its first bytes cannot be read twice
  }
  if (gzip) {
    const std::uint64_t compressed_size = size_hint_;
    if (sized) size_bound_ = compressed_size * gzip_greatest_ratio;
    size_hint_ = gzip_recorded_size(file_.get());
    // Sizes of 4 GiB and more are recorded modulo 2^32: take the next value past a
    // typical compression ratio.
    while (size_hint_ < compressed_size) size_hint_ += std::uint64_t{1} << 32;
    file_.reset();
    errno = 0;
    gzFile gz = gzopen(path_.c_str(), "rb");
    if (!gz) throw data_file_error("cannot open " + path_ + ": " + reason());
    gz_ = gz;
    gzbuffer(gz, 1 << 18);
  } else {
    if (sized) size_bound_ = size_hint_;
    std::rewind(file_.get());
  }
}

byte_source::~byte_source()
{
  if (gz_) gzclose_r(static_cast<gzFile>(gz_));
}

std::size_t byte_source::read(char* into, std::size_t size)
{
  if (gz_) {
    gzFile gz = static_cast<gzFile>(gz_);
    std::size_t done = 0;
    while (done < size) {
      const unsigned ask = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
      const int got = gzread(gz, into + done, ask);
      // A stream cut short hands out what it holds and then ends with 0, not -1: the
      // error it recorded tells that end from a true one.
      int code = Z_OK;
      std::string_view message = got <= 0 ? gzerror(gz, &code) : "";
      if (message.starts_with(path_ + ": ")) message.remove_prefix(path_.size() + 2);  // zlib names the file too
      if (got < 0 || code != Z_OK) {
        if (code == Z_ERRNO) throw data_file_error("cannot read " + path_ + ": " + reason());
        throw data_file_error(path_ + ": " + (code == Z_BUF_ERROR ? "the compressed data are cut short" : "corrupt compressed data") +
                              " (" + std::string(message) + ")");
      }
      if (gzdirect(gz) && !either_) throw data_file_error(path_ + ": a stream named .gz, but it is not gzip-compressed");
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
  errno = 0;
  const std::size_t got = std::fread(into, 1, size, file_.get());
  if (got < size && std::ferror(file_.get())) throw data_file_error("cannot read " + path_ + ": " + reason());
  return got;
}

void byte_source::skip(std::uint64_t bytes)
{
  if (!gz_) {
    errno = 0;
    if (fseeko(file_.get(), static_cast<off_t>(bytes), SEEK_CUR) != 0)
      throw data_file_error("cannot read " + path_ + ": " + reason());
    return;
  }
  char buffer[64 << 10];
  while (bytes > 0) {
    const std::size_t got = read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof buffer)));
    if (got == 0) return;
    bytes -= got;
  }
}

namespace {

// The partial files of the sinks not yet finished, for remove_partial_outputs: a slot
// holds a name while its sink may leave the file behind.
constexpr std::size_t partial_slots = 64;
std::atomic<const char*> partial_files[partial_slots];

void hold_partial(const char* name)
{
  for (std::atomic<const char*>& slot : partial_files) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, name)) return;
  }
}

void release_partial(const char* name)
{
  for (std::atomic<const char*>& slot : partial_files) {
    const char* held = name;
    if (slot.compare_exchange_strong(held, nullptr)) return;
  }
}

// Creates the file `name` whose six Xs at `x_at` are made unique, exclusively and
// never through a symbolic link, with the mode a new file gets (0666 less the umask).
int create_partial(std::string& name, std::size_t x_at)
{
  static std::atomic<std::uint64_t> made{0};
  constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // splitmix64 of the time, the process and a count.
    std::uint64_t v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      static_cast<std::uint64_t>(getpid()) << 40 ^ made.fetch_add(1) * 0x9e3779b97f4a7c15u;
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9u;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebu;
    v ^= v >> 31;
    for (std::size_t i = 0; i < 6; ++i, v /= 62) name[x_at + i] = letters[v % 62];
    const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

// "DIR/.NAME.partial-XXXXXX.EXT" for DIR/NAME.EXT: hidden, so that a reader of a
// directory of parts passes over it, the extension kept as a plotter reads the format
// from it. `extension` is set to the characters after the Xs.
std::string partial_template(const std::string& path, int& extension)
{
  const std::size_t slash = path.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  const std::size_t stem_end = dot != std::string::npos && dot > name_start ? dot : path.size();
  extension = static_cast<int>(path.size() - stem_end);
  return path.substr(0, name_start) + "." + path.substr(name_start, stem_end - name_start) + ".partial-XXXXXX" +
         path.substr(stem_end);
}

}  // namespace

void byte_sink::file_closer::operator()(std::FILE* f) const { std::fclose(f); }

byte_sink::byte_sink(std::string path) : path_(std::move(path))
{
  struct stat target {};
  const bool exists = stat(path_.c_str(), &target) == 0;
  if ((exists && S_ISDIR(target.st_mode)) || path_.empty() || path_.back() == '/')
    throw data_file_error("cannot write " + path_ + ": it is a directory");
  // A file that may not be written is not replaced either.
  errno = 0;
  if (exists && access(path_.c_str(), W_OK) != 0) fail();
  if (exists && !S_ISREG(target.st_mode)) {
    // A device or a pipe (/dev/null, /dev/stdout) is written where it is: it holds no
    // earlier file, and must not be replaced.
    errno = 0;
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) fail();
    return;
  }
  int extension = 0;
  std::string name = partial_template(path_, extension);
  errno = 0;
  const int descriptor = create_partial(name, name.size() - static_cast<std::size_t>(extension) - 6);
  if (descriptor < 0) fail();
  partial_.reset(new char[name.size() + 1]);
  std::memcpy(partial_.get(), name.c_str(), name.size() + 1);
  hold_partial(partial_.get());
  if (exists) fchmod(descriptor, target.st_mode & 07777);
  file_.reset(fdopen(descriptor, "wb"));
  if (!file_) {
    const int error = errno;
    close(descriptor);
    discard();
    errno = error;
    fail();
  }
}

byte_sink::~byte_sink() { discard(); }

void byte_sink::discard()
{
  file_.reset();
  if (!partial_) return;
  unlink(partial_.get());
  release_partial(partial_.get());
  partial_.reset();
}

void byte_sink::fail() const { throw data_file_error("cannot write " + path_ + ": " + reason()); }

void byte_sink::write(std::string_view bytes)
{
  STUDY_CHECK(file_ != nullptr);  // not finished
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) fail();
}

void byte_sink::flush()
{
  STUDY_CHECK(file_ != nullptr);
  errno = 0;
  if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) fail();
}

void byte_sink::finish()
{
  flush();
  errno = 0;
  if (partial_ && fsync(fileno(file_.get())) != 0 && errno != EINVAL) fail();
  errno = 0;
  if (std::fclose(file_.release()) != 0) fail();
  if (!partial_) return;
  errno = 0;
  if (rename(partial_.get(), path_.c_str()) != 0) fail();
  release_partial(partial_.get());
  partial_.reset();
}

void check_writable(const std::string& path)
{
  // A device or a pipe is only asked: opening a pipe would wait for its reader.
  struct stat target {};
  errno = 0;
  if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    if (access(path.c_str(), W_OK) != 0) throw data_file_error("cannot write " + path + ": " + reason());
    return;
  }
  byte_sink probe(path);
}

void remove_partial_outputs()
{
  for (std::atomic<const char*>& slot : partial_files)
    if (const char* name = slot.load()) unlink(name);
}
