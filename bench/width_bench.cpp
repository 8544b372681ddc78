// Every method at 8, 50 and 100 predictors on a normal design of 100 000 rows
// (k = 12 500, the default of subsample_study: train / 8), one thread. The peer row is
// OpenBLAS fitting the same rows by its normal equations: dsyrk for X~'X~, dgemv for
// X~'y, dposv to solve (Debian libopenblas-dev, set to one thread).
#include "width_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "bench_data.h"
#include "estimators/method_table.h"
#include "numerics/least_squares.h"

#ifdef HAVE_OPENBLAS
extern "C" {
// Fortran BLAS and LAPACK entry points take every argument by address, sizes and scalars included,
// which is why the caller below keeps named constants for one and zero.
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy);
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
            int* info);
void openblas_set_num_threads(int threads);
}
#endif

namespace {

constexpr int width_rows = 100000;
constexpr int width_k = width_rows / 8;
constexpr int widths[] = {8, 50, 100};

// The normal design of p predictors, made on first use and kept for the rest of the run, so all
// benchmarks of one width read the same rows. The fixed seeds 11 and 12 repeat the data from run
// to run. The reference stays valid as other widths are added, because a std::map never moves its
// elements.
const the_Data& width_data(int p)
{
  static std::map<int, the_Data> made;
  auto it = made.find(p);
  if (it == made.end()) {
    the_Data data(width_rows, p);
    data.normal_generate(11);
    data.normal_generate_y(std::vector<double>(p + 1, 1.0), 12);
    it = made.emplace(p, std::move(data)).first;
  }
  return it->second;
}

void BM_width(benchmark::State& state, const method_row* row, int p)
{
  // The data set is an argument, so it is generated before time_fits starts and stays out of the
  // measured time.
  bench::time_fits(state, *row, width_data(p), width_k);
}

// The Gram accumulation alone over every row, with the response.
void BM_width_gram(benchmark::State& state, int p)
{
  const the_Data& data = width_data(p);
  the_Matrix XtX;
  std::vector<double> Xty;
  for (auto _ : state) {
    // Set up again in each iteration, so no sums carry over from the last one; this setup is part
    // of the time measured.
    XtX.init(p + 1, p + 1);
    Xty.assign(p + 1, 0.0);
    accumulate_gram(data, data.n, [](int) { return true; }, unit_rows{}, XtX, Xty);
    benchmark::DoNotOptimize(XtX.entries.data());
  }
}

#ifdef HAVE_OPENBLAS
// The peer fit by normal equations. The column-major design is built before the loop, so its
// layout costs the peer nothing in the table.
void BM_width_openblas(benchmark::State& state, int p)
{
  openblas_set_num_threads(1);
  const the_Data& data = width_data(p);
  const int n = data.n, m = p + 1, one = 1;
  const std::vector<double> a = bench::column_major_design(data);
  std::vector<double> c(static_cast<std::size_t>(m) * m), b(m);
  const double unit = 1.0, zero = 0.0;
  int info = 0;
  for (auto _ : state) {
    // With beta zero, dsyrk and dgemv overwrite c and b instead of adding to them. That lets the
    // loop repeat without a reset, although dposv leaves its Cholesky factor in c and the solution
    // in b. Only the lower triangle is filled, and dposv is told to read that one.
    dsyrk_("L", "T", &m, &n, &unit, a.data(), &n, &zero, c.data(), &m);
    dgemv_("T", &n, &m, &unit, a.data(), &n, data.y.data(), &one, &zero, b.data(), &one);
    dposv_("L", &m, &one, c.data(), &m, b.data(), &m, &info);
    benchmark::DoNotOptimize(b.data());
  }
}
#endif

// Initialising this constant registers the benchmarks before main runs. The names must match the
// keys print_width_table looks up, such as BM_width_gram/100. Each benchmark keeps the address of
// its method row, so the table's rows must outlive the registration.
const bool registered = [] {
  for (int p : widths) {
    for (const method_row& row : method_table())
      if (row.in_all && serves(row, model_kind::gaussian))
        benchmark::RegisterBenchmark(("BM_width/" + std::string(row.name) + "/" + std::to_string(p)).c_str(), BM_width,
                                     &row, p)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    benchmark::RegisterBenchmark(("BM_width_gram/" + std::to_string(p)).c_str(), BM_width_gram, p)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
#ifdef HAVE_OPENBLAS
    benchmark::RegisterBenchmark(("BM_width_openblas/" + std::to_string(p)).c_str(), BM_width_openblas, p)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
#endif
  }
  return true;
}();

}  // namespace

void print_width_table(const std::map<std::string, double>& seconds)
{
  // A benchmark that did not run, through a filter or a build without OpenBLAS, gives -1, which
  // the table prints as a dash.
  auto time_of = [&](const std::string& name) {
    const auto it = seconds.find(name);
    return it == seconds.end() ? -1.0 : it->second;
  };
  // The rate at the end divides by this time, so without it no part of the table is printed.
  if (time_of("BM_width_gram/100") < 0) return;
  std::printf("\n%-16s %10s %10s %10s   (ms, %d rows, k = %d, one thread)\n", "width", "p = 8", "p = 50", "p = 100",
              width_rows, width_k);
  auto line = [&](const char* label, const std::string& prefix, const std::string& suffix) {
    std::printf("%-16s", label);
    for (int p : widths) {
      const double s = time_of(prefix + std::to_string(p) + suffix);
      if (s < 0)
        std::printf(" %10s", "-");
      else
        std::printf(" %10.2f", s * 1e3);
    }
    std::printf("\n");
  };
  for (const method_row& row : method_table())
    if (row.in_all && serves(row, model_kind::gaussian)) line(row.name, "BM_width/" + std::string(row.name) + "/", "");
  line("Gram alone", "BM_width_gram/", "");
  line("OpenBLAS", "BM_width_openblas/", "");
  const double gram = time_of("BM_width_gram/100");
  // At p = 100 the design has 101 columns with the intercept: 5151 + 101 = 5252 sums. Two
  // operations each over 100 000 rows make 1.05e9, so a pass of 0.05 s prints 21.0 GFlop/s.
  const double entries = 101.0 * 102.0 / 2.0 + 101.0;  // the triangle and the right-hand side
  std::printf("Gram kernel at p = 100: %.1f GFlop/s (a multiply and an add per element and row)\n",
              2.0 * entries * width_rows / gram / 1e9);
}
