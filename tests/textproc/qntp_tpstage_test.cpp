// The life cycle the stages share: a reset after a text cut short says so once, a call that
// hands its list on logs it with the previous call's flag, a stage without its data keeps the
// flag all the same, and the base tolerates a missing stage or environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_voidparray.h"
#include "tests/textproc/stage_fixture.h"
#include "tests/textproc/token_fixture.h"
#include "textproc/qntp_tpstage.h"

namespace {

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Stage {
  stagetest::Channel channel;
  QNTP_tpstage base{};
  explicit Stage(const char *lost = "Teststage context lost") {
    EXPECT_EQ(QNTP_tpstage_init(&base, channel.get(), "teststage", lost), 1);
  }
  ~Stage() { QNTP_tpstage_free(&base); }
};

TEST(TpstageLifeCycle, AResetSaysATextWasCutShortOnlyAfterACallThatDidNotEndIt) {
  struct Case {
    std::vector<int> flags;  // the calls before the reset
    bool pass;               // the calls hand their input on untouched
    size_t reports;
  };
  const Case cases[] = {
      {{}, false, 0},     {{0}, false, 1},   {{0, 1}, false, 0}, {{1, 0}, false, 1},
      {{0, 2}, false, 0}, {{0}, true, 1},    {{0, 0}, true, 1},  {{1}, true, 0},
  };
  for (const Case &c : cases) {
    Stage s;
    QNTP_voidparray *in = QNTP_voidparray_new();
    for (int flag : c.flags) {
      if (c.pass) {
        EXPECT_EQ(QNTP_tpstage_pass(&s.base, in, flag), in);
      } else {
        QNTP_tpstage_begin(&s.base);
        EXPECT_EQ(QNTP_tpstage_hand_over(&s.base, flag), s.base.output);
      }
    }
    QNTP_tpstage_reset(&s.base);
    EXPECT_EQ(count_of(s.channel.messages(), "Teststage context lost"), c.reports)
        << c.flags.size() << " calls, pass " << c.pass;
    EXPECT_EQ(s.base.last_flag, 1);
    // A second reset finds nothing cut short.
    QNTP_tpstage_reset(&s.base);
    EXPECT_EQ(count_of(s.channel.messages(), "Teststage context lost"), c.reports);
    QNTP_voidparray_delete(in);
  }
}

TEST(TpstageLifeCycle, AStageWithoutALostTextSaysNothing) {
  Stage s(nullptr);
  QNTP_tpstage_hand_over(&s.base, 0);
  QNTP_tpstage_reset(&s.base);
  EXPECT_EQ(s.channel.messages(), "");
}

TEST(TpstageLifeCycle, TheListIsEmptiedByEachCallAndHandedOn) {
  Stage s;
  toktest::Pool pool;
  QNTP_voidparray_add(QNTP_tpstage_begin(&s.base), pool.token("one"));
  EXPECT_EQ(QNTP_voidparray_sz(QNTP_tpstage_hand_over_tokens(&s.base, 0)), 1u);
  QNTP_voidparray *out = QNTP_tpstage_begin(&s.base);
  EXPECT_EQ(out, s.base.output);
  EXPECT_EQ(QNTP_voidparray_sz(out), 0u);
}

// The module log of a call is written with the flag of the call before: after the end of a text
// (flag 1) the file starts again, after a call within a text it grows.
TEST(TpstageLifeCycle, TheModuleLogStartsAgainAfterTheEndOfAText) {
  qntest::TempDir tmp("tpstagelog");
  ASSERT_FALSE(tmp.path.empty());
  Stage s;
  QNTP_logger_set_logfile(s.channel.rec.env.logger, tmp.c_str());
  QNTP_logger_set_logmoduleoutput(s.channel.rec.env.logger, 1);
  toktest::Pool pool;
  const std::string path = tmp.path + "/teststage_job.log";
  struct Call {
    const char *word;
    int flag;
    bool first_kept;  // the first call's word is still in the file
  };
  const Call calls[] = {{"alpha", 0, true}, {"beta", 0, true}, {"gamma", 1, true},
                        {"delta", 0, false}};
  for (const Call &c : calls) {
    QNTP_voidparray_add(QNTP_tpstage_begin(&s.base), pool.token(c.word));
    QNTP_tpstage_hand_over_tokens(&s.base, c.flag);
    std::string log = stagetest::read_file(path);
    EXPECT_NE(log.find(c.word), std::string::npos) << c.word << "\n" << log;
    EXPECT_EQ(log.find("alpha") != std::string::npos, c.first_kept) << c.word << "\n" << log;
  }
}

TEST(TpstageLifeCycle, ReBindingTakesANewEnvironmentAndKeepsTheOldForNone) {
  Stage s;
  stagetest::Channel other;
  QNTP_tpstage_rebind(&s.base, other.get());
  EXPECT_EQ(s.base.env, &other.rec.env);
  QNTP_tpstage_rebind(&s.base, nullptr);
  EXPECT_EQ(s.base.env, &other.rec.env);
  EXPECT_STREQ(QNTP_tpstage_jobid(&s.base), "job");
}

TEST(TpstageLifeCycle, NoStageOrNoEnvironmentIsTolerated) {
  EXPECT_EQ(QNTP_tpstage_init(nullptr, nullptr, "x", nullptr), 0);
  QNTP_tpstage_reset(nullptr);
  QNTP_tpstage_rebind(nullptr, nullptr);
  QNTP_tpstage_free(nullptr);
  EXPECT_EQ(QNTP_tpstage_begin(nullptr), nullptr);
  EXPECT_EQ(QNTP_tpstage_hand_over(nullptr, 1), nullptr);
  EXPECT_EQ(QNTP_tpstage_hand_over_tokens(nullptr, 1), nullptr);
  EXPECT_STREQ(QNTP_tpstage_jobid(nullptr), "");
  QNTP_tpstage alone{};
  ASSERT_EQ(QNTP_tpstage_init(&alone, nullptr, "alone", "Alone context lost"), 1);
  EXPECT_STREQ(QNTP_tpstage_jobid(&alone), "");
  QNTP_tpstage_hand_over(&alone, 0);
  QNTP_tpstage_reset(&alone);
  EXPECT_EQ(alone.last_flag, 1);
  QNTP_tpstage_free(&alone);
}

}  // namespace
