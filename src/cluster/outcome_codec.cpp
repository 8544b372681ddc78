/*
 * Turns a rank's reply to a block of replications into bytes and back. The writer and the reader
 * are both called as archive(value), so fit_fields and outcome_fields list the fields once for
 * either direction, and the constness of the outcomes tells them which way they go. A reply begins
 * with a 32-bit status; the outcomes or the reason for a failure follow. Numbers travel as they
 * lie in memory, so both ends need the same type sizes and byte order.
 */
#include "cluster/outcome_codec.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace {

class byte_writer {
 public:
  template <class T>
  void operator()(const T& value)
  {
    // A type that owns memory, such as a vector of another element type, fails to compile here
    // instead of sending its pointers.
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const char*>(&value);
    data.insert(data.end(), bytes, bytes + sizeof value);
  }
  void operator()(const std::string& text)
  {
    (*this)(static_cast<std::uint64_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  void operator()(const std::vector<double>& values)
  {
    (*this)(static_cast<std::uint64_t>(values.size()));
    for (double v : values) (*this)(v);
  }
  std::vector<char> data;
};

class byte_reader {
 public:
  explicit byte_reader(const std::vector<char>& bytes) : bytes_(bytes) {}
  template <class T>
  void operator()(T& value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    take(sizeof value);
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
  }
  void operator()(std::string& text)
  {
    // count has checked the length against the bytes left, so a damaged length throws before
    // memory is taken for it.
    text.resize(count(1));
    take(text.size());
    text.assign(bytes_.data() + at_, text.size());
    at_ += text.size();
  }
  void operator()(std::vector<double>& values)
  {
    values.resize(count(sizeof(double)));
    for (double& v : values) (*this)(v);
  }

 private:
  // A count of items of `size` bytes each, checked against what is left.
  std::size_t count(std::size_t size)
  {
    std::uint64_t n = 0;
    (*this)(n);
    // Dividing what is left avoids the overflow that n * size could have: with 20 bytes left and
    // 8-byte items, 20 / 8 is 2, so n = 3 throws.
    if (n > (bytes_.size() - at_) / size) cut_short();
    return static_cast<std::size_t>(n);
  }
  void take(std::size_t size) const
  {
    // at_ never passes the end of bytes_, so the subtraction cannot wrap below zero.
    if (size > bytes_.size() - at_) cut_short();
  }
  [[noreturn]] static void cut_short() { throw std::runtime_error("a message from another rank is cut short"); }
  // Held by reference: the bytes must outlive the reader.
  const std::vector<char>& bytes_;
  std::size_t at_ = 0;
};

// The fields of a fit's outcome, in the order they are sent: one list for both ways.
// A field added to fit_outcome must be added here; the size check below is the
// reminder.
template <class Archive, class Outcome>
void fit_fields(Archive& archive, Outcome& fit)
{
  archive(fit.seconds);
  archive(fit.sq_error);
  archive(fit.estimate);
  archive(fit.errors.se);
  archive(fit.errors.degrees_of_freedom);
  archive(fit.errors.covariance.nrow);
  archive(fit.errors.covariance.ncol);
  archive(fit.errors.covariance.entries);
  archive(fit.errors.covariance.shift);
  archive(fit.rows_used);
  // 64 signed bits hold every 32-bit seed and leave the negative numbers free for the mark.
  std::int64_t seed = fit.fit_seed ? std::int64_t{*fit.fit_seed} : -1;  // -1: none
  archive(seed);
  if constexpr (!std::is_const_v<Outcome>) {
    if (seed >= 0) fit.fit_seed = static_cast<std::uint32_t>(seed);
  }
  archive(fit.failure);
}
// The last terms are rows_used and fit_seed, padded to the alignment of the doubles.
static_assert(sizeof(fit_outcome) == 4 * sizeof(std::vector<double>) + 3 * sizeof(double) + 2 * sizeof(std::int32_t) +
                                         alignof(double) + sizeof(std::optional<std::uint32_t>) +
                                         sizeof(std::string),
              "fit_outcome has another field: add it to fit_fields");

template <class Archive, class Outcomes>
void outcome_fields(Archive& archive, Outcomes& outcomes)
{
  for (auto& outcome : outcomes) {
    archive(outcome.messages);
    std::uint64_t fits = outcome.fits.size();
    archive(fits);
    // New entries start empty; the presence byte read for each then tells whether a fit follows.
    if constexpr (!std::is_const_v<Outcomes>) outcome.fits.resize(fits);
    for (auto& fit : outcome.fits) {
      std::uint8_t present = fit.has_value();
      archive(present);
      if constexpr (!std::is_const_v<Outcomes>)
        if (present) fit.emplace();
      if (present) fit_fields(archive, *fit);
    }
  }
}

}  // namespace

std::vector<char> encode_outcomes(const std::vector<replication_outcome>& outcomes)
{
  byte_writer out;
  out(std::int32_t{0});
  out(static_cast<std::uint64_t>(outcomes.size()));
  outcome_fields(out, outcomes);
  return out.data;
}

std::vector<char> encode_failure(const std::string& reason)
{
  byte_writer out;
  out(std::int32_t{1});
  out(reason);
  return out.data;
}

std::optional<std::vector<replication_outcome>> decode_reply(const std::vector<char>& bytes, std::string& reason)
{
  byte_reader in(bytes);
  std::int32_t status = 0;
  in(status);
  if (status != 0) {
    in(reason);
    return std::nullopt;
  }
  std::uint64_t count = 0;
  in(count);
  // Each outcome takes at least the 8 bytes of its fit count, so a count above the whole reply's
  // size is refused before the vector is allocated.
  if (count > bytes.size()) throw std::runtime_error("a message from another rank is cut short");
  std::vector<replication_outcome> outcomes(static_cast<std::size_t>(count));
  outcome_fields(in, outcomes);
  return outcomes;
}
