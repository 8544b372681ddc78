#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// The values of a matrix: a vector of its own, or a view of values that its caller
// keeps alive and unchanged while the matrix is used (a host's array, read where it
// stands instead of copied). Every access reads through one pointer, as a vector's
// does. A view is only read by the engine's fits, which copy a data set before they
// change it; changing its size first copies its values into storage of its own, and
// a copy of a view is a vector of its own.
class matrix_entries {
 public:
  matrix_entries() = default;
  matrix_entries(std::vector<double> values) : own_(std::move(values)) { point_at_own(); }
  matrix_entries(const matrix_entries& other) : own_(other.begin(), other.end()) { point_at_own(); }
  matrix_entries(matrix_entries&& other) noexcept { take(std::move(other)); }
  matrix_entries& operator=(const matrix_entries& other)
  {
    if (this != &other) {
      own_.assign(other.begin(), other.end());
      point_at_own();
    }
    return *this;
  }
  matrix_entries& operator=(matrix_entries&& other) noexcept
  {
    if (this != &other) take(std::move(other));
    return *this;
  }
  matrix_entries& operator=(std::vector<double>&& values)
  {
    own_ = std::move(values);
    point_at_own();
    return *this;
  }

  // The `size` values at `values`, not copied.
  static matrix_entries view(const double* values, std::size_t size)
  {
    matrix_entries entries;
    entries.data_ = const_cast<double*>(values);
    entries.size_ = size;
    entries.view_ = true;
    return entries;
  }
  bool is_view() const { return view_; }

  double& operator[](std::size_t i) { return data_[i]; }
  const double& operator[](std::size_t i) const { return data_[i]; }
  double* data() { return data_; }
  const double* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double* begin() { return data_; }
  double* end() { return data_ + size_; }
  const double* begin() const { return data_; }
  const double* end() const { return data_ + size_; }

  void resize(std::size_t size, double value = 0.0)
  {
    own_view();
    own_.resize(size, value);
    point_at_own();
  }
  void reserve(std::size_t size)
  {
    own_view();
    own_.reserve(size);
    point_at_own();
  }
  void assign(std::size_t size, double value)
  {
    view_ = false;
    own_.assign(size, value);
    point_at_own();
  }
  template <class Iterator>
  void assign(Iterator first, Iterator last)
  {
    std::vector<double> values(first, last);
    own_ = std::move(values);
    point_at_own();
  }
  void clear() { assign(0, 0.0); }

  // A copy of the values as a vector, for code that takes one.
  operator std::vector<double>() const { return {begin(), end()}; }
  friend bool operator==(const matrix_entries& a, const matrix_entries& b)
  {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const matrix_entries& a, const std::vector<double>& b)
  {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

  // The values as a vector of their own (moved out; the entries are then empty).
  std::vector<double> release()
  {
    own_view();
    std::vector<double> values = std::move(own_);
    own_.clear();
    point_at_own();
    return values;
  }

 private:
  void point_at_own()
  {
    view_ = false;
    data_ = own_.data();
    size_ = own_.size();
  }
  void own_view()
  {
    if (view_) {
      own_.assign(data_, data_ + size_);
      point_at_own();
    }
  }
  void take(matrix_entries&& other)
  {
    // A vector's buffer stays where it is when the vector is moved.
    own_ = std::move(other.own_);
    data_ = other.view_ ? other.data_ : own_.data();
    size_ = other.size_;
    view_ = other.view_;
    other.own_.clear();
    other.point_at_own();
  }

  std::vector<double> own_;
  double* data_ = nullptr;
  std::size_t size_ = 0;
  bool view_ = false;
};
