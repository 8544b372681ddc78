#include "io/byte_source.h"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "numerics/check.h"
#include "numerics/data.h"

namespace {

// Callers zero errno first, so a failure that sets none gives "unknown error" instead of a stale
// cause.
std::string reason() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

bool ends_with(const std::string& text, std::string_view end)
{
  // The length test comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Deflate's greatest ratio of bytes out to bytes in, the stream's headers aside.
constexpr std::uint64_t gzip_greatest_ratio = 1032;

// The uncompressed size that the last gzip member's trailer records (modulo 2^32).
std::uint64_t gzip_recorded_size(std::FILE* file)
{
  unsigned char trailer[4];
  if (std::fseek(file, -4, SEEK_END) != 0 || std::fread(trailer, 1, 4, file) != 4) return 0;
  // The trailer is little-endian: bytes 00 01 00 00 give 256.
  return std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 | std::uint64_t{trailer[2]} << 16 |
         std::uint64_t{trailer[3]} << 24;
}

file_identity identity_of_status(const struct stat& status)
{
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

enum class compression { none, gzip, zstd, bzip2 };

compression compression_of_magic(const unsigned char* magic, std::size_t size)
{
  if (size >= 2 && magic[0] == 0x1f && magic[1] == 0x8b) return compression::gzip;
  if (size >= 4 && magic[0] == 0x28 && magic[1] == 0xb5 && magic[2] == 0x2f && magic[3] == 0xfd)
    return compression::zstd;
  if (size >= 4 && magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h' && magic[3] >= '1' && magic[3] <= '9')
    return compression::bzip2;
  return compression::none;
}

compression compression_of_name(const std::string& path)
{
  if (ends_with(path, ".gz")) return compression::gzip;
  if (ends_with(path, ".zst")) return compression::zstd;
  if (ends_with(path, ".bz2")) return compression::bzip2;
  return compression::none;
}

}  // namespace

// A zstd or bzip2 stream read from the file and decompressed, frame after frame (or
// stream after stream, as parallel compressors write them).
struct byte_source::decoder {
  decoder(compression kind, std::FILE* file, const std::string& path) : kind_(kind), file_(file), path_(path)
  {
    if (kind_ == compression::zstd) {
      zstd_ = ZSTD_createDStream();
      if (!zstd_ || ZSTD_isError(ZSTD_initDStream(zstd_))) throw data_file_error("cannot read " + path_ + ": out of memory");
    }
  }
  ~decoder()
  {
    if (zstd_) ZSTD_freeDStream(zstd_);
    if (bzip2_open_) BZ2_bzDecompressEnd(&bzip2_);
  }
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;

  std::size_t read(char* into, std::size_t size)
  {
    std::size_t done = 0;
    while (done < size) {
      if (at_ == filled_ && !input_end_) refill();
      const std::size_t before_in = at_;
      const std::size_t made = kind_ == compression::zstd ? step_zstd(into + done, size - done)
                                                          : step_bzip2(into + done, size - done);
      done += made;
      if (made == 0 && at_ == before_in && at_ == filled_ && input_end_) {
        if (inside_)
          throw data_file_error(path_ + ": the compressed data are cut short (" + name() + " stream without its end)");
        break;
      }
    }
    return done;
  }

 private:
  std::string name() const { return kind_ == compression::zstd ? "a zstd" : "a bzip2"; }

  void refill()
  {
    errno = 0;
    filled_ = std::fread(input_.data(), 1, input_.size(), file_);
    at_ = 0;
    if (filled_ < input_.size()) {
      if (std::ferror(file_)) throw data_file_error("cannot read " + path_ + ": " + reason());
      input_end_ = true;
    }
  }

  std::size_t step_zstd(char* into, std::size_t size)
  {
    if (!inside_ && at_ == filled_) return 0;  // no frame begins here
    ZSTD_inBuffer in{input_.data(), filled_, at_};
    ZSTD_outBuffer out{into, size, 0};
    const std::size_t hint = ZSTD_decompressStream(zstd_, &out, &in);
    if (ZSTD_isError(hint))
      throw data_file_error(path_ + ": corrupt compressed data (" + ZSTD_getErrorName(hint) + ")");
    at_ = in.pos;
    inside_ = hint != 0;
    return out.pos;
  }

  std::size_t step_bzip2(char* into, std::size_t size)
  {
    if (!bzip2_open_) {
      if (at_ == filled_) return 0;  // no stream begins here
      bzip2_ = {};
      if (BZ2_bzDecompressInit(&bzip2_, 0, 0) != BZ_OK) throw data_file_error("cannot read " + path_ + ": out of memory");
      bzip2_open_ = true;
      inside_ = true;
    }
    bzip2_.next_in = input_.data() + at_;
    bzip2_.avail_in = static_cast<unsigned>(filled_ - at_);
    bzip2_.next_out = into;
    bzip2_.avail_out = static_cast<unsigned>(std::min<std::size_t>(size, UINT_MAX));
    const unsigned room = bzip2_.avail_out;
    const int code = BZ2_bzDecompress(&bzip2_);
    at_ = filled_ - bzip2_.avail_in;
    if (code == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&bzip2_);
      bzip2_open_ = false;
      inside_ = false;
    } else if (code != BZ_OK) {
      throw data_file_error(path_ + ": corrupt compressed data (bzip2 error " + std::to_string(code) + ")");
    }
    return room - bzip2_.avail_out;
  }

  const compression kind_;
  std::FILE* const file_;
  const std::string& path_;
  std::vector<char> input_ = std::vector<char>(1 << 18);
  std::size_t at_ = 0;      // the next byte of input_ to decompress
  std::size_t filled_ = 0;  // bytes of input_ read from the file
  bool input_end_ = false;  // the file is read to its end
  bool inside_ = false;     // a frame or stream has begun and not ended
  ZSTD_DStream* zstd_ = nullptr;
  bz_stream bzip2_{};
  bool bzip2_open_ = false;
};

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
  compression kind = compression::none;
  const bool seekable = std::fseek(file_.get(), 0, SEEK_END) == 0 && std::ftell(file_.get()) >= 0;
  if (seekable) {
    size_hint_ = static_cast<std::uint64_t>(std::ftell(file_.get()));
    unsigned char magic[4] = {0, 0, 0, 0};
    std::rewind(file_.get());
    kind = compression_of_magic(magic, std::fread(magic, 1, sizeof magic, file_.get()));
  } else {
    kind = compression_of_name(path_);  // its first bytes cannot be read twice
  }
  if (kind == compression::zstd || kind == compression::bzip2) {
    size_hint_ = 0;
    if (kind == compression::zstd && seekable) {
      // The first frame's header may record its size: the whole file's when it is the only one.
      char header[18];  // the longest a frame header can be
      std::rewind(file_.get());
      const std::size_t got = std::fread(header, 1, sizeof header, file_.get());
      const unsigned long long content = ZSTD_getFrameContentSize(header, got);
      if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR) size_hint_ = content;
    }
    if (seekable) std::rewind(file_.get());
    decoder_ = std::make_unique<decoder>(kind, file_.get(), path_);
  } else if (kind == compression::gzip) {
    const std::uint64_t compressed_size = size_hint_;
    if (seekable) size_bound_ = compressed_size * gzip_greatest_ratio;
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
    if (seekable) size_bound_ = size_hint_;
    std::rewind(file_.get());
  }
}

byte_source::~byte_source()
{
  if (gz_) gzclose_r(static_cast<gzFile>(gz_));
}

std::size_t byte_source::read(char* into, std::size_t size)
{
  if (decoder_) return decoder_->read(into, size);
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
      if (either_ && !checked_start_ && gzdirect(gz) && got > 0) {
        // Only gzip is decompressed as it comes; another compression would be read as text.
        checked_start_ = true;
        const compression kind =
            compression_of_magic(reinterpret_cast<const unsigned char*>(into + done), static_cast<std::size_t>(got));
        if (kind == compression::zstd || kind == compression::bzip2) {
          const char* tool = kind == compression::zstd ? "zstd" : "bzip2";
          throw data_file_error(path_ + ": " + tool + "-compressed, which is read from a file only; give the file as "
                                "the data, or decompress it into the pipe (" + tool + " -dc FILE | ...)");
        }
      }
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
  if (!compressed()) {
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
