/*
 * Reads go through one of two handles chosen at construction: stdio for plain bytes, or zlib for
 * gzip data and standard input. Reading and skipping branch on whether the zlib handle is set.
 * Writing goes through stdio's buffer, so an error may surface only at a later flush or at the
 * close, and a caller that must know its data went out ends with finish.
 */
#include "io/byte_source.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <algorithm>

#include <unistd.h>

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

// The uncompressed size that the last gzip member's trailer records (modulo 2^32).
std::uint64_t gzip_recorded_size(std::FILE* file)
{
  unsigned char trailer[4];
  if (std::fseek(file, -4, SEEK_END) != 0 || std::fread(trailer, 1, 4, file) != 4) return 0;
  // The trailer is little-endian: bytes 00 01 00 00 give 256.
  return std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 | std::uint64_t{trailer[2]} << 16 |
         std::uint64_t{trailer[3]} << 24;
}

}  // namespace

void byte_source::file_closer::operator()(std::FILE* f) const { std::fclose(f); }

byte_source::byte_source(std::string path) : path_(std::move(path))
{
  if (path_ == "-") {
    // Standard input: zlib reads it as it comes, decompressing it when it is gzip.
    path_ = "standard input";
    errno = 0;
    // zlib closes the descriptor it is given, so it gets a duplicate and descriptor 0 stays open.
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
  bool gzip = false;
  if (std::fseek(file_.get(), 0, SEEK_END) == 0 && std::ftell(file_.get()) >= 0) {
    size_hint_ = static_cast<std::uint64_t>(std::ftell(file_.get()));
    unsigned char magic[2] = {0, 0};
    std::rewind(file_.get());
    gzip = std::fread(magic, 1, 2, file_.get()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  } else {
    gzip = ends_with(path_, ".gz");  // its first bytes cannot be read twice
  }
  if (gzip) {
    const std::uint64_t compressed_size = size_hint_;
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
    // Undoes the seek to the end and the two bytes read for the signature; without it reading
    // would start in the wrong place.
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
      // gzread takes an unsigned count but returns an int, so each request stays at 2^30 bytes,
      // and larger ones take several rounds.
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
  // A short count means either the end or an error, and only ferror tells them apart.
  if (got < size && std::ferror(file_.get())) throw data_file_error("cannot read " + path_ + ": " + reason());
  return got;
}

void byte_source::skip(std::uint64_t bytes)
{
  if (!gz_) {
    errno = 0;
    // Seeking beyond the end of a regular file succeeds; the next read then returns 0.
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

void byte_sink::file_closer::operator()(std::FILE* f) const { std::fclose(f); }

byte_sink::byte_sink(std::string path) : path_(std::move(path))
{
  errno = 0;
  file_.reset(std::fopen(path_.c_str(), "wb"));
  if (!file_) fail();
}

void byte_sink::fail() const { throw data_file_error("cannot write " + path_ + ": " + reason()); }

void byte_sink::write(std::string_view bytes)
{
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) fail();
}

void byte_sink::flush()
{
  errno = 0;
  // The ferror test also catches an error left by an earlier write.
  if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) fail();
}

void byte_sink::finish()
{
  flush();
  errno = 0;
  // release gives up ownership before the close, so the destructor cannot close the file again;
  // nothing may be written afterwards.
  if (std::fclose(file_.release()) != 0) fail();
}
