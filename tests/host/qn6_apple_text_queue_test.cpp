// The text queue: order, empty pops, clearing, UTF-8 pieces, and many threads pushing, popping
// and clearing several queues at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/qn6_apple_text_queue.h"

using qn::gen::platform::String;

namespace {

std::string take(QN6AppleTextQueue &q, bool *got = nullptr, size_t *length = nullptr) {
  char *p = q.pop(length);
  if (got) *got = p != nullptr;
  if (!p) return std::string();
  std::string s(p);
  std::free(p);
  return s;
}

TEST(TextQueue, EmptyPopIsNull) {
  QN6AppleTextQueue q;
  EXPECT_EQ(q.pop(), nullptr);
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(q.pop(), nullptr);
}

TEST(TextQueue, PiecesComeOutInPushOrderAndWhole) {
  QN6AppleTextQueue q;
  const char *pieces[] = {"<doc>", "<mark name='qndr_emb_-0000038'/>", "Hello there. ", ""};
  for (const char *p : pieces) q.push(String::literal(p));
  EXPECT_EQ(q.count(), 4u);
  for (const char *p : pieces) {
    bool got = false;
    EXPECT_EQ(take(q, &got), p);
    EXPECT_TRUE(got);  // an empty piece is still a piece
  }
  EXPECT_EQ(q.pop(), nullptr);
}

TEST(TextQueue, ClearEmptiesIt) {
  QN6AppleTextQueue q;
  q.push(String::literal("a"));
  q.push(String::literal("b"));
  q.clear();
  EXPECT_EQ(q.pop(), nullptr);
  q.push(String::literal("c"));
  EXPECT_EQ(take(q), "c");
}

TEST(TextQueue, NonAsciiComesOutAsUtf8WithItsByteLength) {
  QN6AppleTextQueue q;
  q.push(*String::from_utf8(std::string("caf\xC3\xA9 \xF0\x9F\x98\x80")));
  // Half a surrogate pair cannot be UTF-8: it comes out as U+FFFD.
  const char16_t lone[] = {u'a', 0xD83D};
  q.push(String::from_utf16(lone, 2));
  size_t n = 0;
  EXPECT_EQ(take(q, nullptr, &n), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(take(q, nullptr, &n), "a\xEF\xBF\xBD");
  EXPECT_EQ(n, 4u);
}

TEST(TextQueue, ThePushedStringIsKept) {
  QN6AppleTextQueue q;
  String s = String::literal("kept");
  q.push(s);
  EXPECT_EQ(s.retain_count(), 2);
  q.clear();
  EXPECT_EQ(s.retain_count(), 1);
}

// Producers push numbered pieces onto several queues while consumers pop them and a clearer
// empties queues now and then. Every popped piece must be one whole pushed piece, the pieces of
// one producer must come out of one queue in their order, and every piece must be either popped
// or cleared away.
TEST(TextQueue, ManyThreadsOnSeveralQueues) {
  constexpr int kQueues = 3, kProducers = 4, kPieces = 3000;
  QN6AppleTextQueue queues[kQueues];
  std::atomic<int> producers_left{kProducers};
  std::atomic<long> popped{0}, bad{0};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPieces; ++i) {
        // The piece names its producer and number, and ends in as many 'x' as the number mod 7.
        std::string piece = "p" + std::to_string(p) + ":" + std::to_string(i) + ":" + std::string(i % 7, 'x');
        queues[(p + i) % kQueues].push(String::literal(piece.c_str()));
      }
      --producers_left;
    });
  // One consumer per queue, checking order per producer within its queue.
  for (int c = 0; c < kQueues; ++c)
    threads.emplace_back([&, c] {
      std::map<int, int> last;
      for (;;) {
        bool done = producers_left.load() == 0;
        char *raw = queues[c].pop();
        if (!raw) {
          if (done) break;
          std::this_thread::yield();
          continue;
        }
        int p = -1, i = -1, n = 0;
        if (std::sscanf(raw, "p%d:%d:%n", &p, &i, &n) != 2 || p < 0 || p >= kProducers ||
            std::strlen(raw + n) != static_cast<size_t>(i % 7) || (p + i) % kQueues != c ||
            (last.count(p) && last[p] >= i))
          ++bad;
        last[p] = i;
        std::free(raw);
        ++popped;
      }
    });
  // A clearer empties a queue from time to time, as a stop request does.
  threads.emplace_back([&] {
    for (int k = 0; producers_left.load() > 0; ++k) {
      queues[k % kQueues].clear();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  for (auto &q : queues) EXPECT_EQ(q.pop(), nullptr);
  EXPECT_LE(popped.load(), static_cast<long>(kProducers) * kPieces);
  EXPECT_GT(popped.load(), 0);
}

// Without a clearer every piece arrives exactly once.
TEST(TextQueue, NothingIsLostOrDoubled) {
  constexpr int kProducers = 4, kConsumers = 4, kPieces = 2000;
  QN6AppleTextQueue q;
  std::atomic<int> producers_left{kProducers};
  std::vector<std::atomic<int>> seen(kProducers * kPieces);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPieces; ++i) q.push(String::format("%d", p * kPieces + i));
      --producers_left;
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      for (;;) {
        bool done = producers_left.load() == 0;
        char *raw = q.pop();
        if (!raw) {
          if (done) break;
          std::this_thread::yield();
          continue;
        }
        int v = std::atoi(raw);
        if (v >= 0 && v < kProducers * kPieces) ++seen[v];
        std::free(raw);
      }
    });
  for (auto &t : threads) t.join();
  for (int v = 0; v < kProducers * kPieces; ++v) ASSERT_EQ(seen[v].load(), 1) << v;
}

}  // namespace
