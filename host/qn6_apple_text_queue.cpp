/*
 * Passes text pieces between threads in order, holding the shared mutex just for the deque
 * operations and leaving conversion to UTF-8 outside it.
 */
#include "host/qn6_apple_text_queue.h"

#include <cstdlib>
#include <cstring>
#include <string>

std::mutex &lockTkArray() {
  static std::mutex m;
  return m;
}

void QN6AppleTextQueue::push(const qn::gen::platform::String &piece) {
  std::lock_guard<std::mutex> lk(lockTkArray());
  tkarray.push_back(piece);
}

char *QN6AppleTextQueue::pop(std::size_t *length) {
  qn::gen::platform::String piece;
  {
    std::lock_guard<std::mutex> lk(lockTkArray());
    if (tkarray.empty()) return nullptr;
    piece = std::move(tkarray.front());
    tkarray.pop_front();
  }
  // The piece is ours alone now: converting it needs no lock.
  std::string bytes = piece.utf8();
  // The extra byte holds the terminator and is not counted in length: "é" takes three bytes and
  // reports 2.
  char *out = static_cast<char *>(std::malloc(bytes.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  if (length) *length = bytes.size();
  return out;
}

void QN6AppleTextQueue::clear() {
  std::deque<qn::gen::platform::String> old;
  {
    // Swapping under the lock lets the old pieces be released after it is dropped.
    std::lock_guard<std::mutex> lk(lockTkArray());
    old.swap(tkarray);
  }
}

std::size_t QN6AppleTextQueue::count() const {
  std::lock_guard<std::mutex> lk(lockTkArray());
  return tkarray.size();
}
