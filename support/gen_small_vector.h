// A byte-like vector that keeps its first N elements inside the object, so that short texts
// (words, symbols, the pieces of a walk) need no heap block. Only trivially copyable elements.
#ifndef QN_SUPPORT_GEN_SMALL_VECTOR_H
#define QN_SUPPORT_GEN_SMALL_VECTOR_H

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace qn::gen {

template <class T, std::size_t N>
class SmallVector {
  static_assert(std::is_trivially_copyable<T>::value, "SmallVector holds plain values only");

 public:
  SmallVector() : size_(0), step_(1024), data_(inline_), heap_(nullptr), capacity_(0) {}
  SmallVector(const SmallVector &other) : SmallVector() { assign(other.data_, other.size_); }
  SmallVector &operator=(const SmallVector &other) {
    if (this != &other) {
      size_ = 0;
      assign(other.data_, other.size_);
    }
    return *this;
  }
  ~SmallVector() { std::free(heap_); }

  std::size_t size() const { return size_; }
  // N while the inline buffer is in use.
  std::size_t capacity() const { return heap_ ? capacity_ : N; }
  bool on_heap() const { return heap_ != nullptr; }
  T *data() { return data_; }
  const T *data() const { return data_; }
  T &operator[](std::size_t i) { return data_[i]; }
  const T &operator[](std::size_t i) const { return data_[i]; }

  void reserve(std::size_t n) {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    std::size_t cap = capacity();
    if (n <= cap) return;
    if (n == most) throw std::bad_alloc();
    std::size_t want = n;
    if (n - cap < step_) want = ((n + cap - 1) / cap) * cap;  // the smallest multiple of cap >= n
    if (want >= most || want < n) want = most - 1;
    T *block = nullptr;
    for (;;) {
      if (want <= most / sizeof(T)) block = static_cast<T *>(std::malloc(want * sizeof(T)));
      if (block || want == n) break;
      --want;
    }
    if (!block) throw std::bad_alloc();
    if (size_) std::memcpy(block, data_, size_ * sizeof(T));
    std::free(heap_);
    heap_ = block;
    data_ = block;
    capacity_ = want;
  }

  void resize(std::size_t n) {
    reserve(n);
    if (n > size_) std::memset(data_ + size_, 0, (n - size_) * sizeof(T));
    size_ = n;
  }

  // Inserts n elements before position at (at most size()).
  void insert(std::size_t at, const T *values, std::size_t n) {
    if (n == 0) return;
    if (n > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
    reserve(size_ + n);
    std::memmove(data_ + at + n, data_ + at, (size_ - at) * sizeof(T));
    std::memcpy(data_ + at, values, n * sizeof(T));
    size_ += n;
  }

  void push_back(const T &value) { insert(size_, &value, 1); }
  void pop_back() {
    if (size_) --size_;
  }

  // Swaps contents without allocating: heap blocks change hands, inline bytes are copied.
  void swap(SmallVector &other) noexcept {
    T tmp[N];
    std::memcpy(tmp, inline_, sizeof tmp);
    std::memcpy(inline_, other.inline_, sizeof tmp);
    std::memcpy(other.inline_, tmp, sizeof tmp);
    std::swap(size_, other.size_);
    std::swap(heap_, other.heap_);
    std::swap(capacity_, other.capacity_);
    data_ = heap_ ? heap_ : inline_;
    other.data_ = other.heap_ ? other.heap_ : other.inline_;
  }

 private:
  void assign(const T *values, std::size_t n) {
    reserve(n);
    if (n) std::memcpy(data_, values, n * sizeof(T));
    size_ = n;
  }

  std::size_t size_;
  std::size_t step_;
  T *data_;
  T inline_[N];
  T *heap_;
  std::size_t capacity_;
};

}  // namespace qn::gen

#endif
