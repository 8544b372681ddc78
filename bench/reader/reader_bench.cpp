// Benchmarks of the delimited reader on a file of 4,000,000 rows of 9 normal deviates
// (a response and 8 predictors, written as to_chars writes them, comma-separated with a
// header; about 700 MB) and on its .gz: on one thread and on every thread, warm cache.
// The files are made once under the build folder's bench-data/.
//
//   reader_bench [benchmark options]   the benchmarks (the files are made first if missing)
//   reader_bench --make-data           only make the files; prints their paths
//   reader_bench --read-once PATH [T]  one read of PATH on T threads (default all): prints
//                                      the rows, the seconds and the peak resident memory
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/byte_source.h"
#include "io/delimited_reader.h"
#include "io/number_text.h"
#include "numerics/shares.h"

namespace {

constexpr int bench_rows = 4'000'000;
constexpr int bench_predictors = 8;

int all_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::string data_path() { return std::string(READER_BENCH_DATA) + "/reader-4000000x9.csv"; }

// Raw deflate of `text` ended by a sync flush, or by the last block when `last`, so that
// pieces made apart and joined in order are one deflate stream (as parallel gzip tools
// make theirs).
std::string deflate_piece(std::string_view text, bool last)
{
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("deflate");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

void put_le32(std::string& out, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes the benchmark's file and its .gz, each through a file beside it renamed when
// complete, rows formatted and compressed on every thread in batches.
void make_data()
{
  const std::string csv = data_path();
  const std::string gz = csv + ".gz";
  if (std::filesystem::exists(csv) && std::filesystem::exists(gz)) return;
  std::fprintf(stderr, "reader_bench: making %s and its .gz (once)\n", csv.c_str());
  std::filesystem::create_directories(READER_BENCH_DATA);
  const int threads = all_threads();
  the_Data data(bench_rows, bench_predictors);
  data.normal_generate(20261223, threads);
  data.normal_generate_y(std::vector<double>(bench_predictors + 1, 1.0), 20261224, threads);

  byte_sink text_file(csv + ".writing");
  byte_sink gz_file(gz + ".writing");
  std::string header = "y";
  for (int j = 1; j <= bench_predictors; ++j) header += ",x" + std::to_string(j);
  header += "\n";
  text_file.write(header);
  gz_file.write(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  std::uint64_t size = header.size();
  gz_file.write(deflate_piece(header, false));

  constexpr std::size_t batch = 300'000;
  std::vector<std::string> texts(static_cast<std::size_t>(threads)), packed(static_cast<std::size_t>(threads));
  std::vector<std::uint32_t> crcs(static_cast<std::size_t>(threads));
  for (std::size_t first = 0; first < static_cast<std::size_t>(bench_rows); first += batch) {
    const std::size_t rows = std::min(batch, static_cast<std::size_t>(bench_rows) - first);
    const bool final_batch = first + rows == static_cast<std::size_t>(bench_rows);
    const std::size_t shares = run_in_shares(rows, threads, 1000, [&](std::size_t s, std::size_t begin, std::size_t end) {
      std::string& text = texts[s];
      text.clear();
      char number[32];
      for (std::size_t i = first + begin; i < first + end; ++i) {
        text.append(number, format_number(data.y[i], number));
        for (int j = 0; j < bench_predictors; ++j) {
          text += ',';
          text.append(number, format_number(data.X.entries[i * bench_predictors + j], number));
        }
        text += '\n';
      }
      crcs[s] = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
      packed[s] = deflate_piece(text, false);
    });
    for (std::size_t s = 0; s < shares; ++s) {
      text_file.write(texts[s]);
      gz_file.write(packed[s]);
      crc = crc32_combine(crc, crcs[s], static_cast<z_off_t>(texts[s].size()));
      size += texts[s].size();
    }
    if (final_batch) gz_file.write(deflate_piece("", true));
  }
  std::string trailer;
  put_le32(trailer, crc);
  put_le32(trailer, static_cast<std::uint32_t>(size));
  gz_file.write(trailer);
  text_file.finish();
  gz_file.finish();
  std::filesystem::rename(csv + ".writing", csv);
  std::filesystem::rename(gz + ".writing", gz);
}

// Reads the file once through the page cache, so that every timed read finds it there.
void warm(const std::string& path)
{
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  std::vector<char> buffer(1 << 20);
  while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
  }
  std::fclose(file);
}

void BM_read(benchmark::State& state, const std::string& path, int threads)
{
  warm(path);
  delimited_options options;
  options.threads = threads;
  const double text_bytes = static_cast<double>(std::filesystem::file_size(data_path()));
  std::optional<delimited_data> read;
  for (auto _ : state) {
    read = read_delimited(path, options);
    benchmark::DoNotOptimize(read->data.y.data());
    state.PauseTiming();  // freeing the data set is not timed
    read.reset();
    state.ResumeTiming();
  }
  state.counters["GB"] =  // shown as GB/s
      benchmark::Counter(text_bytes * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

int read_once(const std::string& path, int threads)
{
  delimited_options options;
  options.threads = threads;
  const auto start = std::chrono::steady_clock::now();
  const delimited_data read = read_delimited(path, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %d rows of %d predictors on %d threads in %.3f s; peak resident memory %.1f MiB, the data set %.1f MiB\n",
              path.c_str(), read.data.n, read.data.p, threads, seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
              static_cast<double>((read.data.y.size() + read.data.X.entries.size()) * sizeof(double)) / (1 << 20));
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  try {
    if (argc >= 2 && std::strcmp(argv[1], "--make-data") == 0) {
      make_data();
      std::printf("%s\n%s.gz\n", data_path().c_str(), data_path().c_str());
      return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--read-once") == 0)
      return read_once(argv[2], argc >= 4 ? std::atoi(argv[3]) : all_threads());
    make_data();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reader_bench: %s\n", e.what());
    return 1;
  }
  static const std::string csv = data_path();
  static const std::string gz = csv + ".gz";
  const int all = all_threads();
  for (const auto& [name, path, threads] :
       {std::tuple{"read_csv/threads:1", &csv, 1}, std::tuple{"read_csv/threads:all", &csv, all},
        std::tuple{"read_csv_gz/threads:all", &gz, all}}) {
    const std::string* file = path;
    const int t = threads;
    benchmark::RegisterBenchmark(name, [file, t](benchmark::State& state) { BM_read(state, *file, t); })
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
