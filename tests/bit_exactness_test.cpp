// Pins the coefficients of every method of the table, bit for bit, on fixed data with
// pinned seeds and a pinned position of the shared stream. Any change to the order of
// a floating-point operation, a draw or a selection shows up here.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "estimators/method_table.h"
#include "numerics/cpu.h"
#include "study/replication_engine.h"
#include "study/study.h"
#include "test_support.h"

using test_support::bits;

namespace {

using coefficient_bits = std::map<std::string, std::vector<std::uint64_t>>;

// One replication on a training half of a t design: every row of the table in table
// order (the study's seven first, in the study's order) on the same training set,
// from the never-seeded stream, each method's own generator seeded with one pinned
// value. A method that overwrites its data set fits a copy.
coefficient_bits fits_of_one_replication(int rows, int subsample)
{
  the_Data full(rows, 8);
  full.t_generate(17);
  full.normal_generate_y(std::vector<double>(9, 1.0), 18);
  const std::vector<double> reference = reference_fit(full);
  regenerate_responses(full, reference, 19);

  rand_stream stream(1);  // the state of a never-seeded stream
  std::ostringstream messages;
  coefficient_bits fits;
  fits["reference"] = bits(reference);
  the_Data training = draw_training_set(full, rows / 2, stream);
  for (const method_row& row : method_table()) {
    if (!serves(row, family_kind::gaussian)) continue;  // the pins are of least squares
    the_Data copy = training;
    // A method whose cost grows with rows x k is pinned at a small k.
    const int k = row.in_all ? subsample : 100;
    const fit_request request{row.overwrites_data ? &copy : &training, k,
                              {&stream, &messages, seed_source::fixed(1234567890123LL)}};
    fit_timer timer;
    fits[row.name] = bits(row.fit(request, timer).estimate);
  }
  std::vector<std::uint64_t> next_draws;
  for (int i = 0; i < 3; ++i) next_draws.push_back(static_cast<std::uint64_t>(stream.next()));
  fits["next draws"] = next_draws;
  EXPECT_EQ(messages.str(), "");
  return fits;
}

void expect_fits(const coefficient_bits& actual, const coefficient_bits& expected)
{
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& [name, values] : expected) {
    const auto it = actual.find(name);
    ASSERT_NE(it, actual.end()) << name;
    EXPECT_EQ(it->second, values) << name;
  }
  if (testing::Test::HasFailure()) {
    for (const auto& [name, values] : actual) {
      std::printf("      {\"%s\", {", name.c_str());
      for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s0x%016llxULL", i ? ", " : "", (unsigned long long)values[i]);
      std::printf("}},\n");
    }
  }
}

}  // namespace

TEST(BitExactness, SmallStudyCoefficientsOfEveryMethodArePinned)
{
  expect_fits(fits_of_one_replication(8000, 700),
              {
      {"IBOSS", {0x3ff0a8e70b64877dULL, 0x3ff005de3e72160bULL, 0x3fef3a368173fcf2ULL, 0x3ff00c5d23a94a23ULL, 0x3fefb948020765ddULL, 0x3fefacf41f4abc60ULL, 0x3fefa22fe36781dfULL, 0x3ff077925b75448cULL, 0x3ff000931d407ebfULL}},
      {"IBOSS_ADJUST", {0x3fefeb92331dbfe1ULL, 0x3ff005de3e72160bULL, 0x3fef3a368173fcf2ULL, 0x3ff00c5d23a94a23ULL, 0x3fefb948020765ddULL, 0x3fefacf41f4abc60ULL, 0x3fefa22fe36781dfULL, 0x3ff077925b75448cULL, 0x3ff000931d407ebfULL}},
      {"LEV_SHRINK", {0x3ff145899f0e9db3ULL, 0x3ff02ef820e06ea0ULL, 0x3fefb1e78b6819b5ULL, 0x3ff01ad54c5a386fULL, 0x3ff03d885c91ae41ULL, 0x3fef51975211a425ULL, 0x3ff0767e59d11547ULL, 0x3fefff9a1fc6c7ffULL, 0x3fef5b7675b707ecULL}},
      {"LEV_UNW", {0x3ff097e794858fa8ULL, 0x3feff2df343dfa28ULL, 0x3ff01834d059931cULL, 0x3ff08e807dde08cfULL, 0x3fefa2dc5b369e68ULL, 0x3feff8cd45bc7654ULL, 0x3ff00dc60efe6c3fULL, 0x3ff0856e8ebff8faULL, 0x3fefd8ebb97f993eULL}},
      {"OSMAC_A", {0x3ff04347deb73f9eULL, 0x3ff0044693410ce0ULL, 0x3ff05754a272e885ULL, 0x3fef16b0db73fe9aULL, 0x3feeff5b41ff0dbaULL, 0x3fef0b8412b23cebULL, 0x3feff7a5b99765adULL, 0x3ff01c406a472cc9ULL, 0x3ff03409101acf54ULL}},
      {"OSMAC_L", {0x3fef4dd1a47b7bfcULL, 0x3fef09c3d00eb3d0ULL, 0x3fef25e8c4cf6ac9ULL, 0x3feff2128374f80aULL, 0x3feeb4d1a676489cULL, 0x3fefbf4753fa867fULL, 0x3ff0769a3dfcfd73ULL, 0x3ff047b061d94663ULL, 0x3ff0092f3bd42b2dULL}},
      {"SLEV", {0x3ff15b619c744813ULL, 0x3ff04a0583b5774cULL, 0x3fef8b790732e1dcULL, 0x3fefe1dcf3e9f51dULL, 0x3ff026a5935ed9f9ULL, 0x3fef3d52b9489757ULL, 0x3fef6249468ebc15ULL, 0x3fefa7c53e60244aULL, 0x3ff028c7dd2a1750ULL}},
      {"SRHT", {0x3fedfcbe854fd283ULL, 0x3ff04baf0965706fULL, 0x3ff03673fdb4113aULL, 0x3fefd69007e5e170ULL, 0x3fef4d392565bf08ULL, 0x3feeea308b874f31ULL, 0x3fee96cefc7ce778ULL, 0x3ff0a780d2b685a5ULL, 0x3ff03a90e7cadf8eULL}},
      {"VDA", {0x3fed7dc786e95a53ULL, 0x3fe06407445a68beULL, 0x3fed7de5c087c674ULL, 0x3ff2f1ab66d246caULL, 0x3fe81858db5a915eULL, 0x3ff99de950da09b0ULL, 0x3fed71eb11e068dfULL, 0x3ff2eeeb1f3c94a2ULL, 0x3ff3a24f40ba519fULL}},
      {"countsketch", {0x3fef221d4638433eULL, 0x3ff03a6cbc21077eULL, 0x3fef14456ea70aa2ULL, 0x3ff03f4ec8e9ca15ULL, 0x3ff01a8e534442e7ULL, 0x3ff0582afd897d05ULL, 0x3fefa87a434aa00cULL, 0x3feffe89bca8a607ULL, 0x3ff0235f5dd4b7afULL}},
      {"full", {0x3fefec0183a4f474ULL, 0x3ff0146de40d7895ULL, 0x3fef6f07f467aed6ULL, 0x3ff01b3cc10851d5ULL, 0x3ff007c2bb03757aULL, 0x3fefaf6ed77a82dfULL, 0x3fef78ed807f2382ULL, 0x3ff0344e7fef15aeULL, 0x3ff01610d67a8bc4ULL}},
      {"gaussian", {0x3ff2de51aaab4921ULL, 0x3ff1efa6cd5a8975ULL, 0x3fecb91fc74b5f7bULL, 0x3fee266660c9c799ULL, 0x3ff042b46302e97aULL, 0x3fef01b0bbdf9eb6ULL, 0x3ff120a253c904acULL, 0x3ff055bb0c7f86ecULL, 0x3ff0e7e277a87d27ULL}},
      {"new", {0x3feff5ce136ece4dULL, 0x3ff041579cc8923fULL, 0x3fef6a195ab4fca2ULL, 0x3fef5ba70e04e646ULL, 0x3ff04134ac46a011ULL, 0x3ff0012cefda3dcdULL, 0x3fef4eab304abaa5ULL, 0x3feecf514d0032e7ULL, 0x3ff0059ade140ccdULL}},
      {"next draws", {0x0000000011eb03ebULL, 0x000000002e76940fULL, 0x000000007b97d12dULL}},
      {"reference", {0x3ff021865ee5a8ecULL, 0x3fefe4238db7dab4ULL, 0x3ff003447eeebd62ULL, 0x3ff00d8c0fc42ddeULL, 0x3ff01076b91390ddULL, 0x3fefdb9a45cda4a5ULL, 0x3feff23603963bd7ULL, 0x3ff00183e2e4b9ecULL, 0x3ff01760a32393f5ULL}},
      {"uniform", {0x3feed72ae5452a7fULL, 0x3ff0902f95e71d8bULL, 0x3ff0714ad6f3ef00ULL, 0x3ff0f061a938c7e2ULL, 0x3ff099c7a4360535ULL, 0x3fefedfde5c936a3ULL, 0x3fee392586b41aeaULL, 0x3ff035b5f923bf6eULL, 0x3ff072085b20cb61ULL}},
              });
}

TEST(BitExactness, BaselineKernelsGiveTheSameBitsAsTheWideOnes)
{
  use_baseline_kernels(true);
  const coefficient_bits baseline = fits_of_one_replication(8000, 700);
  use_baseline_kernels(false);
  EXPECT_EQ(baseline, fits_of_one_replication(8000, 700));
}

TEST(BitExactness, StudySizedCoefficientsOfEveryMethodArePinned)
{
  expect_fits(fits_of_one_replication(study_defaults.rows, study_defaults.subsample),
              {
      {"IBOSS", {0x3ff001faff6cdfc1ULL, 0x3ff001ea0d2122abULL, 0x3fefeadf08ca0a69ULL, 0x3feff1052cd53b5dULL, 0x3ff0001c8c87147dULL, 0x3feff71e361bc7dcULL, 0x3ff009d591f9849dULL, 0x3feff1182fbe7e03ULL, 0x3ff00146cf2bdda2ULL}},
      {"IBOSS_ADJUST", {0x3ff005207096c9bdULL, 0x3ff001ea0d2122abULL, 0x3fefeadf08ca0a69ULL, 0x3feff1052cd53b5dULL, 0x3ff0001c8c87147dULL, 0x3feff71e361bc7dcULL, 0x3ff009d591f9849dULL, 0x3feff1182fbe7e03ULL, 0x3ff00146cf2bdda2ULL}},
      {"LEV_SHRINK", {0x3fefb56767919c3dULL, 0x3feffadb14088f0eULL, 0x3feff81f7c3460b0ULL, 0x3fefe10bac5168dcULL, 0x3fefb1cadc2e8c67ULL, 0x3ff006c4d3925846ULL, 0x3ff00a54a8e97323ULL, 0x3fefe421b056b47aULL, 0x3fefdeaab064699fULL}},
      {"LEV_UNW", {0x3feff66e7279bceaULL, 0x3ff00d7b7e9152f7ULL, 0x3ff001201cac5869ULL, 0x3feffdb8ae2d63e5ULL, 0x3ff000c805f7365eULL, 0x3fefb6e149642259ULL, 0x3ff009b53eeb7648ULL, 0x3fefd585aac0a472ULL, 0x3ff00269018d0e37ULL}},
      {"OSMAC_A", {0x3fefe5a905a899d9ULL, 0x3ff007c36dacdef5ULL, 0x3feffec158520f3fULL, 0x3feff7e75a898e79ULL, 0x3feffa1efeed7b8dULL, 0x3feff12b39521c33ULL, 0x3feff1c5489a0ba3ULL, 0x3fefe7f2bb1981a9ULL, 0x3feff185a73bea15ULL}},
      {"OSMAC_L", {0x3ff010c689435bb2ULL, 0x3ff00a05b10724d6ULL, 0x3fefe97a61b35794ULL, 0x3feff319ceaf2ae2ULL, 0x3ff00aa283a22967ULL, 0x3fefe1d2dea934d5ULL, 0x3ff0037d3e07f8ccULL, 0x3ff000d6805712d2ULL, 0x3ff0145cf0a81ac8ULL}},
      {"SLEV", {0x3ff0384ae871620bULL, 0x3ff00ac2f25b7e7aULL, 0x3fefb9b2b20fff82ULL, 0x3fefea00c13c7c3fULL, 0x3fefd761bf92fca7ULL, 0x3ff0039813d6fd67ULL, 0x3feff8c9edeebd57ULL, 0x3feff7e161f2f3aaULL, 0x3ff013747b27fefdULL}},
      {"SRHT", {0x3ff00b3497cd1e71ULL, 0x3ff02b3889604553ULL, 0x3ff01024f9aa9496ULL, 0x3ff00074666826d5ULL, 0x3fefe6f445833d01ULL, 0x3feffabb6157d608ULL, 0x3ff01a2d5f2b0a0dULL, 0x3fefc8e00e73206fULL, 0x3fefc9efe4fbef39ULL}},
      {"VDA", {0x3ff0035b34e1e898ULL, 0x3ff2010fa7082a47ULL, 0x3fd498de600087f7ULL, 0x3feafe5eb50db959ULL, 0x3ff027c0ca483879ULL, 0x3ff214b5ef5a5523ULL, 0x3fef876c2b1a8af1ULL, 0x3ff2c30da5447380ULL, 0x3fee4813d03f8453ULL}},
      {"countsketch", {0x3ff0126cbe3f63edULL, 0x3ff008eba87f8a83ULL, 0x3fefb3e698fb7ba3ULL, 0x3fefe0faf8a72f35ULL, 0x3feffd4d147a669bULL, 0x3ff0051b4264b2daULL, 0x3ff029e8575df539ULL, 0x3ff0033ca7f2d397ULL, 0x3ff00ba123327ac1ULL}},
      {"full", {0x3ff0051fab9a15cbULL, 0x3ff0051aa4e12788ULL, 0x3fefec50e7f319afULL, 0x3feffb8a3fbdaa9aULL, 0x3feff608de0bada7ULL, 0x3feff3a9469e4ffbULL, 0x3ff00cee7420637aULL, 0x3feff3716f373924ULL, 0x3ff000e0d537b855ULL}},
      {"gaussian", {0x3ff0da0f23d14345ULL, 0x3ff00d592522867cULL, 0x3ff05b9bf139d531ULL, 0x3ff1bd42f6e7f162ULL, 0x3ff1ef768917ee73ULL, 0x3ff084fe5e23c80bULL, 0x3ff0430bb2041e00ULL, 0x3ff0eb2245c6b9e0ULL, 0x3fee552ac79d47afULL}},
      {"new", {0x3ff00584848e4e2cULL, 0x3ff00394b8644408ULL, 0x3feffc3939e37025ULL, 0x3ff0015f3d6f8c56ULL, 0x3feffdb75d5c147cULL, 0x3feff7d52462b098ULL, 0x3ff0195d98e1289cULL, 0x3feff47560853c1cULL, 0x3fef9ff3bf4f50f5ULL}},
      {"next draws", {0x000000006a6b0e84ULL, 0x0000000059fa21a9ULL, 0x000000007407eda5ULL}},
      {"reference", {0x3ff001d3d15947bcULL, 0x3feff9762beda4d8ULL, 0x3feffd6eb6fa0e58ULL, 0x3ff0059c30a0f98dULL, 0x3feffad97286904fULL, 0x3feff28a8f685faaULL, 0x3ff008c22065376aULL, 0x3feff3a5dd930062ULL, 0x3ff00534b747862bULL}},
      {"uniform", {0x3fefc8243192c998ULL, 0x3ff014148fb5cc29ULL, 0x3feff550a0cee7edULL, 0x3feff832abc1e61dULL, 0x3ff003e145a4b204ULL, 0x3fefe17a4d52af40ULL, 0x3ff002b09d509519ULL, 0x3fefa32289de9706ULL, 0x3ff0091933d912c8ULL}},
              });
}

namespace {

// The standard errors of every method of the table on one small replication, as
// bit patterns, and whether each is the root of its covariance's diagonal.
coefficient_bits errors_of_one_replication(bool robust)
{
  the_Data full(3000, 4);
  full.t_generate(5);
  full.normal_generate_y(std::vector<double>(5, 1.0), 6);
  rand_stream stream(1);
  std::ostringstream messages;
  coefficient_bits errors;
  const the_Data training = draw_training_set(full, 1500, stream);
  for (const method_row& row : method_table()) {
    if (!serves(row, family_kind::gaussian)) continue;  // the pins are of least squares
    the_Data copy = training;
    fit_environment environment{&stream, &messages, seed_source::fixed(77), true};
    environment.robust_errors = robust;
    fit_timer timer;
    const fit_result result = row.fit({&copy, row.in_all ? 300 : 60, environment}, timer);
    errors[row.name] = bits(result.errors.se);
    const the_Matrix& covariance = result.errors.covariance;
    EXPECT_EQ(covariance.nrow, 5) << row.name;
    for (int j = 0; j < covariance.ncol; ++j)
      EXPECT_EQ(bits(std::sqrt(covariance.entries[j * covariance.ncol + j])), bits(result.errors.se[j])) << row.name;
  }
  return errors;
}

}  // namespace

// The errors of today's rules, pinned before the covariance was made: their values do not move.
TEST(BitExactness, StandardErrorsOfEveryMethodArePinnedAndAreTheRootsOfTheCovariance)
{
  expect_fits(errors_of_one_replication(false),
              {
      {"IBOSS", {0x3fae324daeca323aULL, 0x3f93916dca2f3a90ULL, 0x3f94dd3fd23c9146ULL, 0x3f93a2726824bb39ULL, 0x3f916ebbad0e32aaULL}},
      {"IBOSS_ADJUST", {0x7ff8000000000000ULL, 0x3f93b0e775606370ULL, 0x3f94fecf3929237bULL, 0x3f93c20772f4c16dULL, 0x3f918ac5fbfd1ff0ULL}},
      {"LEV_SHRINK", {0x3fb21a81068801e1ULL, 0x3fa10328b9aa6395ULL, 0x3fa1ab74877fc798ULL, 0x3f9f8ee79e8bee60ULL, 0x3f981b22a88fa7acULL}},
      {"LEV_UNW", {0x3fac7667c9e461a1ULL, 0x3f8a2e16deb9959aULL, 0x3f909cd80d52b88aULL, 0x3f900282a5ece43aULL, 0x3f89fa941f19753aULL}},
      {"OSMAC_A", {0x3faab74df8cfb06fULL, 0x3fa1cc24dd0eeb6eULL, 0x3f9e7ec2d12edd2eULL, 0x3f9427f7dba17f94ULL, 0x3f95530976bcf924ULL}},
      {"OSMAC_L", {0x3fa994c37a60dafcULL, 0x3f9ab89297e9c1c6ULL, 0x3f961c4502da900eULL, 0x3f9544bec367ee94ULL, 0x3f966aef721abef3ULL}},
      {"SLEV", {0x3fb0f588c5bca44fULL, 0x3fa358c76c0642e7ULL, 0x3fa1772817ca697aULL, 0x3fa08b3c24237eceULL, 0x3f9efe6cffd97131ULL}},
      {"SRHT", {0x3fac50d5b9fe29c2ULL, 0x3fa187eea71eb258ULL, 0x3fa125f56edcbec7ULL, 0x3fa0c28bad20df99ULL, 0x3f9d2d9a5fa1f62fULL}},
      {"VDA", {0x3faa3291723ca3d1ULL, 0x3fd85d87e7f27ccaULL, 0x3fd0def9431d07a3ULL, 0x3fce3943ae1ca447ULL, 0x3fc9f3083abb48f7ULL}},
      {"countsketch", {0x3fadcd21b86afedbULL, 0x3fa0aa59fda508c9ULL, 0x3fa283512f9d9a49ULL, 0x3fa3bb9ee15f8792ULL, 0x3fa0871d2bad4eaaULL}},
      {"full", {0x3f9a9c928ce07d06ULL, 0x3f8efeaaea1d8fcaULL, 0x3f903f4c60ecffb5ULL, 0x3f8f71d4749b04ceULL, 0x3f8d1ef2cf26ffcdULL}},
      {"gaussian", {0x3fc350019582e790ULL, 0x3fb3e5e1d37a4032ULL, 0x3fb49daa1d048c92ULL, 0x3fb3b46201b4b5dbULL, 0x3fb3ef59f9b2422aULL}},
      {"new", {0x3f98a8729510d7ecULL, 0x3f9244302de21c4aULL, 0x3f959495d0c3791bULL, 0x3f9af30f103a1716ULL, 0x3fa65db456b76b8aULL}},
      {"uniform", {0x3fb03e2c5c29e34cULL, 0x3fa5a53cc0825b23ULL, 0x3fa2a244211b233dULL, 0x3fa328b12f39f12cULL, 0x3fa1083d4de37c28ULL}},
              });
}
