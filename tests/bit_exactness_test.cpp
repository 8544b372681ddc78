// Pins the coefficients of every method, bit for bit, on fixed data with pinned seeds
// and a pinned position of the shared stream. Any change to the order of a
// floating-point operation, a draw or a selection shows up here.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "estimators/IBOSS_algorithm.h"
#include "estimators/NEW_algorithm.h"
#include "estimators/SLEV_algorithm.h"
#include "estimators/SRHT_algorithm.h"
#include "estimators/UNIFORM_algorithm.h"
#include "estimators/VDA_algorithm.h"
#include "numerics/cpu.h"
#include "study/study.h"
#include "test_support.h"

using test_support::bits;

namespace {

std::int64_t pinned_clock() { return 1234567890123LL; }

using coefficient_bits = std::map<std::string, std::vector<std::uint64_t>>;

// One replication's fits in the study's order, on a training half of a t design.
coefficient_bits fits_of_one_replication(int rows, int subsample)
{
  the_Data full(rows, 8);
  full.t_generate(17);
  full.normal_generate_y(std::vector<double>(9, 1.0), 18);
  const std::vector<double> reference = reference_fit(full);
  regenerate_responses(full, reference, 19);

  seed_rand(1);  // the state of a never-seeded stream
  coefficient_bits fits;
  fits["reference"] = bits(reference);
  the_Data training = draw_training_set(full, rows / 2);
  fits["full"] = bits(UNIFORM_algorithm(&training, training.n).Execute_full());
  fits["new"] = bits(NEW_algorithm(&training).Execute());
  fits["VDA"] = bits(VDA_algorithm(&training).Execute());
  fits["IBOSS"] = bits(IBOSS_algorithm(&training, subsample).Execute());
  fits["IBOSS_ADJUST"] = bits(IBOSS_algorithm(&training, subsample).Execute_adjust());
  fits["uniform"] = bits(UNIFORM_algorithm(&training, subsample).Execute());
  fits["SLEV"] = bits(SLEV_algorithm(&training, subsample, pinned_clock).Execute());
  fits["SRHT"] = bits(SRHT_algorithm(&training, subsample).Execute());
  std::vector<std::uint64_t> next_draws;
  for (int i = 0; i < 3; ++i) next_draws.push_back(static_cast<std::uint64_t>(draw_rand()));
  fits["next draws"] = next_draws;
  return fits;
}

void expect_fits(const coefficient_bits& actual, const coefficient_bits& expected)
{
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
      {"SLEV", {0x3ff15b619c744813ULL, 0x3ff04a0583b5774cULL, 0x3fef8b790732e1dcULL, 0x3fefe1dcf3e9f51dULL, 0x3ff026a5935ed9f9ULL, 0x3fef3d52b9489757ULL, 0x3fef6249468ebc15ULL, 0x3fefa7c53e60244aULL, 0x3ff028c7dd2a1750ULL}},
      {"SRHT", {0x3fedfcbe854fd283ULL, 0x3ff04baf0965706fULL, 0x3ff03673fdb4113aULL, 0x3fefd69007e5e170ULL, 0x3fef4d392565bf08ULL, 0x3feeea308b874f31ULL, 0x3fee96cefc7ce778ULL, 0x3ff0a780d2b685a5ULL, 0x3ff03a90e7cadf8eULL}},
      {"VDA", {0x3fed7dc786e95a53ULL, 0x3fe06407445a68beULL, 0x3fed7de5c087c674ULL, 0x3ff2f1ab66d246caULL, 0x3fe81858db5a915eULL, 0x3ff99de950da09b0ULL, 0x3fed71eb11e068dfULL, 0x3ff2eeeb1f3c94a2ULL, 0x3ff3a24f40ba519fULL}},
      {"full", {0x3fefec0183a4f474ULL, 0x3ff0146de40d7895ULL, 0x3fef6f07f467aed6ULL, 0x3ff01b3cc10851d5ULL, 0x3ff007c2bb03757aULL, 0x3fefaf6ed77a82dfULL, 0x3fef78ed807f2382ULL, 0x3ff0344e7fef15aeULL, 0x3ff01610d67a8bc4ULL}},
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
      {"SLEV", {0x3ff0384ae871620bULL, 0x3ff00ac2f25b7e7aULL, 0x3fefb9b2b20fff82ULL, 0x3fefea00c13c7c3fULL, 0x3fefd761bf92fca7ULL, 0x3ff0039813d6fd67ULL, 0x3feff8c9edeebd57ULL, 0x3feff7e161f2f3aaULL, 0x3ff013747b27fefdULL}},
      {"SRHT", {0x3ff00b3497cd1e71ULL, 0x3ff02b3889604553ULL, 0x3ff01024f9aa9496ULL, 0x3ff00074666826d5ULL, 0x3fefe6f445833d01ULL, 0x3feffabb6157d608ULL, 0x3ff01a2d5f2b0a0dULL, 0x3fefc8e00e73206fULL, 0x3fefc9efe4fbef39ULL}},
      {"VDA", {0x3ff0035b34e1e898ULL, 0x3ff2010fa7082a47ULL, 0x3fd498de600087f7ULL, 0x3feafe5eb50db959ULL, 0x3ff027c0ca483879ULL, 0x3ff214b5ef5a5523ULL, 0x3fef876c2b1a8af1ULL, 0x3ff2c30da5447380ULL, 0x3fee4813d03f8453ULL}},
      {"full", {0x3ff0051fab9a15cbULL, 0x3ff0051aa4e12788ULL, 0x3fefec50e7f319afULL, 0x3feffb8a3fbdaa9aULL, 0x3feff608de0bada7ULL, 0x3feff3a9469e4ffbULL, 0x3ff00cee7420637aULL, 0x3feff3716f373924ULL, 0x3ff000e0d537b855ULL}},
      {"new", {0x3ff00584848e4e2cULL, 0x3ff00394b8644408ULL, 0x3feffc3939e37025ULL, 0x3ff0015f3d6f8c56ULL, 0x3feffdb75d5c147cULL, 0x3feff7d52462b098ULL, 0x3ff0195d98e1289cULL, 0x3feff47560853c1cULL, 0x3fef9ff3bf4f50f5ULL}},
      {"next draws", {0x000000006a6b0e84ULL, 0x0000000059fa21a9ULL, 0x000000007407eda5ULL}},
      {"reference", {0x3ff001d3d15947bcULL, 0x3feff9762beda4d8ULL, 0x3feffd6eb6fa0e58ULL, 0x3ff0059c30a0f98dULL, 0x3feffad97286904fULL, 0x3feff28a8f685faaULL, 0x3ff008c22065376aULL, 0x3feff3a5dd930062ULL, 0x3ff00534b747862bULL}},
      {"uniform", {0x3fefc8243192c998ULL, 0x3ff014148fb5cc29ULL, 0x3feff550a0cee7edULL, 0x3feff832abc1e61dULL, 0x3ff003e145a4b204ULL, 0x3fefe17a4d52af40ULL, 0x3ff002b09d509519ULL, 0x3fefa32289de9706ULL, 0x3ff0091933d912c8ULL}},
              });
}
