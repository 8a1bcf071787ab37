// The first-in, first-out queue of encoded text pieces between a speak request, which fills it
// on a host thread, and generation, which takes one piece per timer tick on the synthesizer's
// queue. One process-wide mutex (lockTkArray) guards the pieces of every text queue, so each
// operation is indivisible across all queues of the process. Pieces are never split or merged:
// one pop() gives exactly one pushed piece.
#ifndef QN_HOST_QN6_APPLE_TEXT_QUEUE_H
#define QN_HOST_QN6_APPLE_TEXT_QUEUE_H

#include <cstddef>
#include <deque>
#include <mutex>

#include "host/platform/platform_string.h"

// The mutex of every text queue's pieces.
std::mutex &lockTkArray();

class QN6AppleTextQueue {
 public:
  QN6AppleTextQueue() = default;
  QN6AppleTextQueue(const QN6AppleTextQueue &) = delete;
  QN6AppleTextQueue &operator=(const QN6AppleTextQueue &) = delete;

  // Appends the piece; the queue keeps a reference to it.
  void push(const qn::gen::platform::String &piece);
  // The first piece as new NUL-terminated UTF-8 text (lone surrogates as U+FFFD), removed from
  // the queue; the caller frees it with free(). NULL when the queue is empty. When length is
  // given it receives the text's byte length, the length generation hands to the engine.
  char *pop(std::size_t *length = nullptr);
  void clear();
  std::size_t count() const;

 private:
  std::deque<qn::gen::platform::String> tkarray;
};

#endif
