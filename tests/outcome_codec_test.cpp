/*
 * Sends replication outcomes through the encoder and back, and checks that nothing is changed on
 * the way. A reply holds either outcomes or a failure reason: the decoder returns the outcomes, or
 * returns nothing and fills in the reason. A reply cut short is neither, and throws.
 */
#include "cluster/outcome_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

using test_support::bits;

namespace {

fit_outcome fit_with(double base)
{
  fit_outcome fit;
  // NaN, negative zero and infinity are the values a text or value-based encoding could alter, so
  // they are mixed in with ordinary numbers.
  fit.estimate = {base, -base, std::numeric_limits<double>::quiet_NaN()};
  fit.seconds = base / 7;
  fit.sq_error = base * base;
  fit.errors.se = {0.5, -0.0, std::numeric_limits<double>::infinity()};
  fit.errors.degrees_of_freedom = base + 3;
  fit.errors.covariance.init(1, 2);
  fit.errors.covariance.entries = {base, -0.0};
  // A base of 1.25 gives 1267 rows and -3.0 gives -2983, so the sign of the integer has to survive
  // too.
  fit.rows_used = static_cast<int>(base * 1000) + 17;
  return fit;
}

// Doubles are compared by their bits because NaN never equals itself, while -0.0 == 0.0 would hide
// a lost sign.
void expect_same(const fit_outcome& a, const fit_outcome& b)
{
  EXPECT_EQ(bits(a.estimate), bits(b.estimate));
  EXPECT_EQ(bits(a.seconds), bits(b.seconds));
  EXPECT_EQ(bits(a.sq_error), bits(b.sq_error));
  EXPECT_EQ(bits(a.errors.se), bits(b.errors.se));
  EXPECT_EQ(bits(a.errors.degrees_of_freedom), bits(b.errors.degrees_of_freedom));
  EXPECT_EQ(a.errors.covariance.nrow, b.errors.covariance.nrow);
  EXPECT_EQ(a.errors.covariance.ncol, b.errors.covariance.ncol);
  EXPECT_EQ(bits(a.errors.covariance.entries), bits(b.errors.covariance.entries));
  EXPECT_EQ(a.rows_used, b.rows_used);
}

}  // namespace

TEST(OutcomeCodec, OutcomesComeBackBitForBitWithTheirMessagesAndMissingFits)
{
  // The middle outcome stays without fits or messages, so an empty entry must keep its place
  // between two filled ones.
  std::vector<replication_outcome> sent(3);
  sent[0].fits = {fit_with(1.25), std::nullopt, fit_with(-3.0)};
  sent[0].messages = "No averaging data ???\n";
  sent[2].fits = {std::nullopt};
  std::string reason;
  const std::optional<std::vector<replication_outcome>> got = decode_reply(encode_outcomes(sent), reason);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), sent.size());
  for (std::size_t r = 0; r < sent.size(); ++r) {
    EXPECT_EQ((*got)[r].messages, sent[r].messages);
    ASSERT_EQ((*got)[r].fits.size(), sent[r].fits.size());
    for (std::size_t m = 0; m < sent[r].fits.size(); ++m) {
      ASSERT_EQ((*got)[r].fits[m].has_value(), sent[r].fits[m].has_value());
      if (sent[r].fits[m]) expect_same(*(*got)[r].fits[m], *sent[r].fits[m]);
    }
  }
}

TEST(OutcomeCodec, AFailureComesBackAsItsReasonAndACutReplyIsAnError)
{
  std::string reason;
  EXPECT_FALSE(decode_reply(encode_failure("out of memory"), reason));
  EXPECT_EQ(reason, "out of memory");

  std::vector<replication_outcome> sent(1);
  sent[0].fits = {fit_with(2.0)};
  const std::vector<char> bytes = encode_outcomes(sent);
  // The cuts cover an empty reply, one of three bytes, one that ends halfway and one that lacks
  // just its last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
    const std::vector<char> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(decode_reply(part, reason), std::runtime_error) << cut;
  }
}
