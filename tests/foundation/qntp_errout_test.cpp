// The standard error of library code: unchanged on the standard error by default, and whole
// messages, one call each, to a sink a host installs, from any thread; the libraries' own
// messages (a logger's error line, a refused allocation) take the same way.
#include "foundation/qntp_errout.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"

namespace {

struct Captured {
  std::mutex lock;
  std::vector<std::string> messages;
  static void sink(void *userdata, const char *text, size_t length) {
    auto *c = static_cast<Captured *>(userdata);
    std::lock_guard<std::mutex> hold(c->lock);
    c->messages.emplace_back(text, length);
  }
};

// Installs a sink for one test and takes it away again.
struct Installed {
  Captured captured;
  Installed() { QNTP_errout_set_sink(&Captured::sink, &captured); }
  ~Installed() { QNTP_errout_set_sink(nullptr, nullptr); }
};

TEST(QntpErrout, WithoutASinkTheStandardErrorGetsExactlyWhatIsGiven) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNTP_errout_printf("%s %d|", "bands", 7), 8);
  QNTP_errout_write("abc\0def", 7);  // a counted text keeps its NUL
  QNTP_errout_write("xyz", -1);
  QNTP_errout_write("ignored", 0);
  QNTP_errout_write(nullptr, 5);
  EXPECT_LT(QNTP_errout_printf(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("bands 7|abc\0defxyz", 18));
}

TEST(QntpErrout, ASinkGetsEveryMessageWholeAndTheStandardErrorNothing) {
  const std::string longer(3000, 'x');  // longer than a line, formatted in one piece all the same
  testing::internal::CaptureStderr();
  {
    Installed in;
    EXPECT_EQ(QNTP_errout_printf("ERROR: %s '%s'\n", "codec", "bad"), 19);
    EXPECT_EQ(QNTP_errout_printf("%s|%d", longer.c_str(), 5), 3002);
    QNTP_errout_write("a\nb\n", -1);
    QNTP_errout_write("", -1);
    EXPECT_EQ(in.captured.messages,
              (std::vector<std::string>{"ERROR: codec 'bad'\n", longer + "|5", "a\nb\n"}));
  }
  // Taken away, the standard error has it again.
  QNTP_errout_write("after\n", -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
}

TEST(QntpErrout, MessagesOfManyThreadsArriveWhole) {
  Installed in;
  const int kThreads = 8, kEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) QNTP_errout_printf("thread %d message %d\n", t, i);
    });
  for (std::thread &w : writers) w.join();
  ASSERT_EQ(in.captured.messages.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string &m : in.captured.messages) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(m.c_str(), "thread %d message %d\n", &t, &i), 2) << m;
    ASSERT_TRUE(t >= 0 && t < kThreads) << m;
    // Each thread's messages come in the order it wrote them.
    EXPECT_EQ(i, next[t]++) << m;
    EXPECT_EQ(m, "thread " + std::to_string(t) + " message " + std::to_string(i) + "\n");
  }
}

TEST(QntpErrout, TheLibrariesOwnMessagesReachTheSink) {
  Installed in;
  // A logger copies its error lines to the standard error.
  QNTP_logger *logger = QNTP_logger_new("ERRTEST", -1);
  ASSERT_NE(logger, nullptr);
  QNTP_logger_set_on(logger);
  QNTP_logger_log(logger, QNTP_LOGGER_ERROR, "MODULE", "a title", "a message", "a detail");
  QNTP_logger_delete(logger);
  // An aligned allocation of a size that is no multiple of the alignment is refused aloud.
  EXPECT_EQ(QNGEN_aligned_malloc(16, 10), nullptr);
  ASSERT_EQ(in.captured.messages.size(), 2u);
  const std::string &line = in.captured.messages[0];
  EXPECT_NE(line.find(" ERRTEST : "), std::string::npos) << line;
  EXPECT_NE(line.find("a message"), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(in.captured.messages[1],
            "ERROR: QNGEN_aligned_malloc size (10) MUST be an multiple of alignment (16)!\n");
}

}  // namespace
