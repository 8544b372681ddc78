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
  // The predictors have to be generated before the responses, which are computed from them. The
  // nine ones are an intercept and eight slopes. Each step has its own seed, so the data do not
  // depend on the shared stream.
  the_Data full(rows, 8);
  full.t_generate(17);
  full.normal_generate_y(std::vector<double>(9, 1.0), 18);
  const std::vector<double> reference = reference_fit(full);
  // The first responses serve only to obtain the reference coefficients. The responses are then
  // made anew around those coefficients, and it is this second set that the methods fit.
  regenerate_responses(full, reference, 19);

  rand_stream stream(1);  // the state of a never-seeded stream
  std::ostringstream messages;
  coefficient_bits fits;
  fits["reference"] = bits(reference);
  // Takes the first draws of the shared stream, so each method starts from a position that depends
  // on this selection. For 8000 rows the training set has 4000.
  the_Data training = draw_training_set(full, rows / 2, stream);
  // The methods share one stream and run in table order, so one that draws more or fewer numbers
  // shifts the start of those after it. Moving a row, or inserting one that draws from the stream,
  // can therefore change pins of methods whose own code is untouched.
  for (const method_row& row : method_table()) {
    if (!serves(row, model_kind::gaussian)) continue;  // the pins are of least squares
    // Made anew for each row, so a method that overwrites its data cannot affect the training set
    // the later methods read.
    the_Data copy = training;
    // A method whose cost grows with rows x k is pinned at a small k.
    const int k = row.in_all ? subsample : 100;
    // The fixed seed source is built again for each request, so a method's own generator does not
    // depend on which methods ran before it. Only the shared stream carries state from one method
    // to the next.
    const fit_request request{row.overwrites_data ? &copy : &training, k,
                              {&stream, &messages, seed_source::fixed(1234567890123LL)}};
    fit_timer timer;
    // The map orders its entries by name, not by table position, which is why the pinned lists
    // below are alphabetical, with capitals first.
    fits[row.name] = bits(row.fit(request, timer).estimate);
  }
  // Three further draws pin where the stream ends up. A method that consumed a different number of
  // draws without changing its own coefficients, for instance as the last row of the table, would
  // be noticed only here.
  std::vector<std::uint64_t> next_draws;
  for (int i = 0; i < 3; ++i) next_draws.push_back(static_cast<std::uint64_t>(stream.next()));
  fits["next draws"] = next_draws;
  // None of the methods may write a warning or note on this data, so a new message fails the test
  // even when all coefficients agree.
  EXPECT_EQ(messages.str(), "");
  return fits;
}

// Equal sizes together with a lookup of each expected name mean that both maps hold the same
// names. A method newly added to the table therefore fails the size check until its pins are
// written, and its values appear in the printout.
void expect_fits(const coefficient_bits& actual, const coefficient_bits& expected)
{
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& [name, values] : expected) {
    const auto it = actual.find(name);
    ASSERT_NE(it, actual.end()) << name;
    EXPECT_EQ(it->second, values) << name;
  }
  // Looks at the whole running test, so a failure recorded before this call also triggers the
  // printout.
  if (testing::Test::HasFailure()) {
    for (const auto& [name, values] : actual) {
      // Prints every entry in the syntax of the lists below, so that after an intended change the
      // output can be pasted over the old pins. The casts match the format, as the 64-bit type may
      // be a different integer type on some platforms.
      std::printf("      {\"%s\", {", name.c_str());
      for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s0x%016llxULL", i ? ", " : "", (unsigned long long)values[i]);
      std::printf("}},\n");
    }
  }
}

}  // namespace

// Pins a small replication, 4000 training rows with a subsample of 700. In the list IBOSS_ADJUST
// has the same eight slopes as IBOSS and differs in the intercept alone, so a change that moves
// the slopes of just one of them has broken that relation.
TEST(BitExactness, SmallStudyCoefficientsOfEveryMethodArePinned)
{
  expect_fits(fits_of_one_replication(8000, 700),
              {
      {"IBOSS", {0x3ff0a8e70b64877bULL, 0x3ff005de3e721603ULL, 0x3fef3a368173fceeULL, 0x3ff00c5d23a94a1eULL, 0x3fefb948020765d6ULL, 0x3fefacf41f4abc66ULL, 0x3fefa22fe36781e2ULL, 0x3ff077925b754491ULL, 0x3ff000931d407ec2ULL}},
      {"IBOSS_ADJUST", {0x3fefeb92331dbfe1ULL, 0x3ff005de3e721603ULL, 0x3fef3a368173fceeULL, 0x3ff00c5d23a94a1eULL, 0x3fefb948020765d6ULL, 0x3fefacf41f4abc66ULL, 0x3fefa22fe36781e2ULL, 0x3ff077925b754491ULL, 0x3ff000931d407ec2ULL}},
      {"LEV_SHRINK", {0x3ff145899f0e9daaULL, 0x3ff02ef820e06e94ULL, 0x3fefb1e78b6819b5ULL, 0x3ff01ad54c5a3872ULL, 0x3ff03d885c91ae4bULL, 0x3fef51975211a430ULL, 0x3ff0767e59d11547ULL, 0x3fefff9a1fc6c7ffULL, 0x3fef5b7675b70801ULL}},
      {"LEV_UNW", {0x3ff097e794858fb0ULL, 0x3feff2df343dfa0fULL, 0x3ff01834d0599319ULL, 0x3ff08e807dde08d8ULL, 0x3fefa2dc5b369e65ULL, 0x3feff8cd45bc762aULL, 0x3ff00dc60efe6c3dULL, 0x3ff0856e8ebff8fdULL, 0x3fefd8ebb97f9941ULL}},
      {"OSMAC_A", {0x3ff04347deb73f9bULL, 0x3ff0044693410cdeULL, 0x3ff05754a272e895ULL, 0x3fef16b0db73fe92ULL, 0x3feeff5b41ff0da5ULL, 0x3fef0b8412b23cf4ULL, 0x3feff7a5b99765afULL, 0x3ff01c406a472cc5ULL, 0x3ff03409101acf59ULL}},
      {"OSMAC_L", {0x3fef4dd1a47b7bf9ULL, 0x3fef09c3d00eb3d0ULL, 0x3fef25e8c4cf6ac4ULL, 0x3feff2128374f801ULL, 0x3feeb4d1a67648a1ULL, 0x3fefbf4753fa8679ULL, 0x3ff0769a3dfcfd76ULL, 0x3ff047b061d94663ULL, 0x3ff0092f3bd42b1cULL}},
      {"SLEV", {0x3ff15b619c744816ULL, 0x3ff04a0583b5775eULL, 0x3fef8b790732e1d9ULL, 0x3fefe1dcf3e9f525ULL, 0x3ff026a5935ed9f5ULL, 0x3fef3d52b9489753ULL, 0x3fef6249468ebc16ULL, 0x3fefa7c53e602449ULL, 0x3ff028c7dd2a1748ULL}},
      {"SRHT", {0x3fedfcbe854fd460ULL, 0x3ff04baf09654ea3ULL, 0x3ff03673fdb3da5bULL, 0x3fefd69007e5bdd9ULL, 0x3fef4d392565bc39ULL, 0x3feeea308b87edf7ULL, 0x3fee96cefc7ce1faULL, 0x3ff0a780d2b671bdULL, 0x3ff03a90e7cae345ULL}},
      {"VDA", {0x3fed7dc786e95a4cULL, 0x3fe06407445a689dULL, 0x3fed7de5c087c676ULL, 0x3ff2f1ab66d246caULL, 0x3fe81858db5a9159ULL, 0x3ff99de950da09c0ULL, 0x3fed71eb11e068d3ULL, 0x3ff2eeeb1f3c94a7ULL, 0x3ff3a24f40ba51a6ULL}},
      {"countsketch", {0x3fef221d4638434dULL, 0x3ff03a6cbc21074aULL, 0x3fef14456ea70a91ULL, 0x3ff03f4ec8e9ca2dULL, 0x3ff01a8e534442f6ULL, 0x3ff0582afd897cfeULL, 0x3fefa87a434a9fdaULL, 0x3feffe89bca8a60fULL, 0x3ff0235f5dd4b7b1ULL}},
      {"full", {0x3fefec0183a4f46cULL, 0x3ff0146de40d788aULL, 0x3fef6f07f467aea2ULL, 0x3ff01b3cc10851edULL, 0x3ff007c2bb037581ULL, 0x3fefaf6ed77a82dbULL, 0x3fef78ed807f2357ULL, 0x3ff0344e7fef15aaULL, 0x3ff01610d67a8bd7ULL}},
      {"gaussian", {0x3ff2de51aaab4923ULL, 0x3ff1efa6cd5a8974ULL, 0x3fecb91fc74b5f7dULL, 0x3fee266660c9c79aULL, 0x3ff042b46302e97cULL, 0x3fef01b0bbdf9ebcULL, 0x3ff120a253c904a7ULL, 0x3ff055bb0c7f86e9ULL, 0x3ff0e7e277a87d2cULL}},
      {"new", {0x3feff5ce136ece4aULL, 0x3ff041579cc8923eULL, 0x3fef6a195ab4fc9fULL, 0x3fef5ba70e04e646ULL, 0x3ff04134ac46a00eULL, 0x3ff0012cefda3dccULL, 0x3fef4eab304abaa6ULL, 0x3feecf514d0032e8ULL, 0x3ff0059ade140cccULL}},
      {"next draws", {0x0000000011eb03ebULL, 0x000000002e76940fULL, 0x000000007b97d12dULL}},
      {"reference", {0x3ff021865ee5a8ecULL, 0x3fefe4238db7dab4ULL, 0x3ff003447eeebd62ULL, 0x3ff00d8c0fc42ddeULL, 0x3ff01076b91390ddULL, 0x3fefdb9a45cda4a5ULL, 0x3feff23603963bd7ULL, 0x3ff00183e2e4b9ecULL, 0x3ff01760a32393f5ULL}},
      {"uniform", {0x3feed72ae5452a80ULL, 0x3ff0902f95e71d8bULL, 0x3ff0714ad6f3ef0bULL, 0x3ff0f061a938c7e2ULL, 0x3ff099c7a436053dULL, 0x3fefedfde5c9369dULL, 0x3fee392586b41af7ULL, 0x3ff035b5f923bf6cULL, 0x3ff072085b20cb53ULL}},
              });
}

// Runs the same replication with the baseline kernels switched on and then off. Both runs rebuild
// the data from the seeds, so the comparison covers the generated data, the reference fit, each
// method and the final position of the stream, and needs no pinned values.
TEST(BitExactness, BaselineKernelsGiveTheSameBitsAsTheWideOnes)
{
  use_baseline_kernels(true);
  const coefficient_bits baseline = fits_of_one_replication(8000, 700);
  // The switch keeps its setting after the call, so it has to be turned back before the second
  // run; otherwise the baseline would be compared with itself and later tests would run on it too.
  use_baseline_kernels(false);
  EXPECT_EQ(baseline, fits_of_one_replication(8000, 700));
}

TEST(BitExactness, StudySizedCoefficientsOfEveryMethodArePinned)
{
  // The sizes come from the study's defaults, so changing either default moves these pins although
  // no arithmetic has changed. The small test above has its sizes written out and would still
  // pass, which tells the two causes apart.
  expect_fits(fits_of_one_replication(study_defaults.rows, study_defaults.subsample),
              {
      {"IBOSS", {0x3ff001faff6cdfe1ULL, 0x3ff001ea0d212277ULL, 0x3fefeadf08ca0a67ULL, 0x3feff1052cd53b76ULL, 0x3ff0001c8c8714d1ULL, 0x3feff71e361bc7cfULL, 0x3ff009d591f98471ULL, 0x3feff1182fbe7dffULL, 0x3ff00146cf2bdd69ULL}},
      {"IBOSS_ADJUST", {0x3ff005207096c9beULL, 0x3ff001ea0d212277ULL, 0x3fefeadf08ca0a67ULL, 0x3feff1052cd53b76ULL, 0x3ff0001c8c8714d1ULL, 0x3feff71e361bc7cfULL, 0x3ff009d591f98471ULL, 0x3feff1182fbe7dffULL, 0x3ff00146cf2bdd69ULL}},
      {"LEV_SHRINK", {0x3fefb56767919c38ULL, 0x3feffadb14088ef9ULL, 0x3feff81f7c346014ULL, 0x3fefe10bac51690dULL, 0x3fefb1cadc2e8ba2ULL, 0x3ff006c4d392583bULL, 0x3ff00a54a8e972f9ULL, 0x3fefe421b056b4b0ULL, 0x3fefdeaab064696eULL}},
      {"LEV_UNW", {0x3feff66e7279bc37ULL, 0x3ff00d7b7e915304ULL, 0x3ff001201cac5893ULL, 0x3feffdb8ae2d63d4ULL, 0x3ff000c805f7364aULL, 0x3fefb6e1496421ecULL, 0x3ff009b53eeb7651ULL, 0x3fefd585aac0a4dbULL, 0x3ff00269018d0e71ULL}},
      {"OSMAC_A", {0x3fefe5a905a899beULL, 0x3ff007c36dacdf10ULL, 0x3feffec158520f51ULL, 0x3feff7e75a898e2aULL, 0x3feffa1efeed7b8fULL, 0x3feff12b39521b74ULL, 0x3feff1c5489a0c02ULL, 0x3fefe7f2bb1980a9ULL, 0x3feff185a73bea4dULL}},
      {"OSMAC_L", {0x3ff010c689435ba8ULL, 0x3ff00a05b10724ccULL, 0x3fefe97a61b35747ULL, 0x3feff319ceaf2ab9ULL, 0x3ff00aa283a2291eULL, 0x3fefe1d2dea93493ULL, 0x3ff0037d3e07f8c6ULL, 0x3ff000d6805712c4ULL, 0x3ff0145cf0a81b07ULL}},
      {"SLEV", {0x3ff0384ae8716208ULL, 0x3ff00ac2f25b7e67ULL, 0x3fefb9b2b20fffc4ULL, 0x3fefea00c13c7c0fULL, 0x3fefd761bf92fd6cULL, 0x3ff0039813d6fd49ULL, 0x3feff8c9edeebe20ULL, 0x3feff7e161f2f3a3ULL, 0x3ff013747b27fec2ULL}},
      {"SRHT", {0x3ff00b3497cd1e64ULL, 0x3ff02b388960453bULL, 0x3ff01024f9aa94d4ULL, 0x3ff0007466682659ULL, 0x3fefe6f445833c8fULL, 0x3feffabb6157d5ddULL, 0x3ff01a2d5f2b0a16ULL, 0x3fefc8e00e73205dULL, 0x3fefc9efe4fbee81ULL}},
      {"VDA", {0x3ff0035b34e1e89aULL, 0x3ff2010fa7082a59ULL, 0x3fd498de600086f7ULL, 0x3feafe5eb50db8f3ULL, 0x3ff027c0ca4838a8ULL, 0x3ff214b5ef5a5519ULL, 0x3fef876c2b1a8a67ULL, 0x3ff2c30da544735fULL, 0x3fee4813d03f8375ULL}},
      {"countsketch", {0x3ff0126cbe3f63b5ULL, 0x3ff008eba87f8ad2ULL, 0x3fefb3e698fb7b72ULL, 0x3fefe0faf8a72fc9ULL, 0x3feffd4d147a6553ULL, 0x3ff0051b4264b302ULL, 0x3ff029e8575df4deULL, 0x3ff0033ca7f2d378ULL, 0x3ff00ba123327abaULL}},
      {"full", {0x3ff0051fab9a15c9ULL, 0x3ff0051aa4e12829ULL, 0x3fefec50e7f31885ULL, 0x3feffb8a3fbdaa6dULL, 0x3feff608de0bada4ULL, 0x3feff3a9469e509eULL, 0x3ff00cee742062f6ULL, 0x3feff3716f3739c8ULL, 0x3ff000e0d537b88bULL}},
      {"gaussian", {0x3ff0da0f23d1434dULL, 0x3ff00d5925228676ULL, 0x3ff05b9bf139d536ULL, 0x3ff1bd42f6e7f17aULL, 0x3ff1ef768917ee7dULL, 0x3ff084fe5e23c801ULL, 0x3ff0430bb2041e09ULL, 0x3ff0eb2245c6b9eaULL, 0x3fee552ac79d47b5ULL}},
      {"new", {0x3ff00584848e4e2bULL, 0x3ff00394b8644407ULL, 0x3feffc3939e3702bULL, 0x3ff0015f3d6f8c56ULL, 0x3feffdb75d5c147cULL, 0x3feff7d52462b093ULL, 0x3ff0195d98e1289dULL, 0x3feff47560853c1aULL, 0x3fef9ff3bf4f50f6ULL}},
      {"next draws", {0x000000006a6b0e84ULL, 0x0000000059fa21a9ULL, 0x000000007407eda5ULL}},
      {"reference", {0x3ff001d3d15947bcULL, 0x3feff9762beda4d8ULL, 0x3feffd6eb6fa0e58ULL, 0x3ff0059c30a0f98dULL, 0x3feffad97286904fULL, 0x3feff28a8f685faaULL, 0x3ff008c22065376aULL, 0x3feff3a5dd930062ULL, 0x3ff00534b747862bULL}},
      {"uniform", {0x3fefc8243192c97dULL, 0x3ff014148fb5cc20ULL, 0x3feff550a0cee7fcULL, 0x3feff832abc1e5eeULL, 0x3ff003e145a4b1deULL, 0x3fefe17a4d52af7bULL, 0x3ff002b09d509529ULL, 0x3fefa32289de9741ULL, 0x3ff0091933d912c1ULL}},
              });
}

namespace {

// The standard errors of every method of the table on one small replication, as
// bit patterns, and whether each is the root of its covariance's diagonal.
coefficient_bits errors_of_one_replication(bool robust)
{
  // A smaller problem than the one for the coefficients: 3000 rows, 4 predictors and so 5
  // coefficients, with 1500 rows drawn for training.
  the_Data full(3000, 4);
  full.t_generate(5);
  full.normal_generate_y(std::vector<double>(5, 1.0), 6);
  rand_stream stream(1);
  std::ostringstream messages;
  coefficient_bits errors;
  const the_Data training = draw_training_set(full, 1500, stream);
  for (const method_row& row : method_table()) {
    if (!serves(row, model_kind::gaussian)) continue;  // the pins are of least squares
    // Each method gets a copy here, whether or not it overwrites its data, so the training set can
    // be const.
    the_Data copy = training;
    fit_environment environment{&stream, &messages, seed_source::fixed(77), true};
    // Set on the environment before the request is built, because the request is given the
    // environment as it stands at that moment.
    environment.robust_errors = robust;
    fit_timer timer;
    // A method outside the common set runs at 60 rather than 300, for the same reason of cost as
    // in the coefficient fits.
    const fit_result result = row.fit({&copy, row.in_all ? 300 : 60, environment}, timer);
    errors[row.name] = bits(result.errors.se);
    // The covariance has a row for the intercept too, hence 5 for 4 predictors. Its diagonal entry
    // j lies at j * 5 + j, so coefficient 2 is entry 12. The root has to match the reported error
    // to the last bit, so an error computed by another formula, even one equal on paper, can fail.
    // Comparing patterns also lets a NaN match a NaN.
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
  // Only the errors without the robust option are pinned. The list holds method names alone, with
  // no reference fit and no stream position, so a shift in the draws shows up here only through
  // the errors of the methods it reaches.
  expect_fits(errors_of_one_replication(false),
              {
      {"IBOSS", {0x3fae324daeca323aULL, 0x3f93916dca2f3a8fULL, 0x3f94dd3fd23c9144ULL, 0x3f93a2726824bb37ULL, 0x3f916ebbad0e32aaULL}},
      {"IBOSS_ADJUST", {0x7ff8000000000000ULL, 0x3f93b0e77560636eULL, 0x3f94fecf39292377ULL, 0x3f93c20772f4c169ULL, 0x3f918ac5fbfd1fefULL}},
      {"LEV_SHRINK", {0x3fb21a81068801e1ULL, 0x3fa10328b9aa6394ULL, 0x3fa1ab74877fc79fULL, 0x3f9f8ee79e8bee5bULL, 0x3f981b22a88fa7adULL}},
      {"LEV_UNW", {0x3fac7667c9e4619dULL, 0x3f8a2e16deb99590ULL, 0x3f909cd80d52b889ULL, 0x3f900282a5ece438ULL, 0x3f89fa941f197534ULL}},
      {"OSMAC_A", {0x3faab74df8cfb07bULL, 0x3fa1cc24dd0eeb8eULL, 0x3f9e7ec2d12edd5dULL, 0x3f9427f7dba17f9aULL, 0x3f95530976bcf926ULL}},
      {"OSMAC_L", {0x3fa994c37a60daffULL, 0x3f9ab89297e9c1d5ULL, 0x3f961c4502da902cULL, 0x3f9544bec367ee9fULL, 0x3f966aef721abef2ULL}},
      {"SLEV", {0x3fb0f588c5bca44eULL, 0x3fa358c76c0642e4ULL, 0x3fa1772817ca6978ULL, 0x3fa08b3c24237ecdULL, 0x3f9efe6cffd9712aULL}},
      {"SRHT", {0x3fac50d5b9fe29c1ULL, 0x3fa187eea71eb255ULL, 0x3fa125f56edcbecbULL, 0x3fa0c28bad20df99ULL, 0x3f9d2d9a5fa1f62eULL}},
      {"VDA", {0x3faa3291723ca3c6ULL, 0x3fd85d87e7f27cc2ULL, 0x3fd0def9431d079cULL, 0x3fce3943ae1ca436ULL, 0x3fc9f3083abb48eaULL}},
      {"countsketch", {0x3fadcd21b86b0018ULL, 0x3fa0aa59fda50959ULL, 0x3fa283512f9d9908ULL, 0x3fa3bb9ee15f87beULL, 0x3fa0871d2bad4d77ULL}},
      {"full", {0x3f9a9c928ce07d06ULL, 0x3f8efeaaea1d8fcfULL, 0x3f903f4c60ecffb4ULL, 0x3f8f71d4749b04d9ULL, 0x3f8d1ef2cf26ffcdULL}},
      {"gaussian", {0x3fc350019582e792ULL, 0x3fb3e5e1d37a4031ULL, 0x3fb49daa1d048c91ULL, 0x3fb3b46201b4b5daULL, 0x3fb3ef59f9b24229ULL}},
      {"new", {0x3f98a8729510d7eaULL, 0x3f9244302de21c4aULL, 0x3f959495d0c3791bULL, 0x3f9af30f103a1715ULL, 0x3fa65db456b76b89ULL}},
      {"uniform", {0x3fb03e2c5c29e34dULL, 0x3fa5a53cc0825b27ULL, 0x3fa2a244211b233eULL, 0x3fa328b12f39f130ULL, 0x3fa1083d4de37c28ULL}},
              });
}
