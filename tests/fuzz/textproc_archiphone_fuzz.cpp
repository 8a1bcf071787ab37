// The archiphone stage under a rule table from outside bytes: the bytes as a stored table (both
// byte orders) and as a text table ("rule value" lines), each run over a few words with
// archiphones at both edges, with match_all_phones off and on.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_voidparray.h"
#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_archiphone.h"

// Runs the table with match-all off and then on. The channel, pool, stage and words are made anew
// each time, so the second setting starts from untouched words and not from what the first one
// changed.
static void run(QNTP_hashstrarray *table) {
  if (!table) return;
  // Each row holds the text, the phonemes and the part of speech. Besides capital letters at the
  // start or end of a word, there is one row with empty phonemes and an empty part of speech.
  static const char *const words[][3] = {
      {"les", "l e Z", "DET"}, {"amis", "A.a1 m i T", "NN_PL"}, {"un", "@ N", "DET"}, {"x", "", ""}, {"b", "B", "X"}};
  for (int all = 0; all <= 1; ++all) {
    QNTP_tpenv channel;
    // Only the job id and the pool are filled in, so everything else has to start as zero. Both
    // must outlive the stage, which is created with a pointer to this channel.
    std::memset(&channel, 0, sizeof channel);
    char jobid[] = "fuzz";
    channel.jobid = jobid;
    channel.toxpool = QNTP_toxpool_new(2, 8, 8);
    QNTP_archiphone *stage = QNTP_archiphone_new(&channel);
    QNTP_archiphone_set_table(stage, table);
    QNTP_archiphone_set_match_all(stage, all);
    QNTP_voidparray *spurts = QNTP_voidparray_new();
    QNTP_toxspurt *s = QNTP_toxpool_spurt(channel.toxpool);
    QNTP_toxspurt_clear(s);
    QNTP_toxspurt_setparent(s, spurts);
    for (const auto &w : words) {
      QNTP_toxtoken *t = QNTP_toxpool_token(channel.toxpool);
      QNTP_toxtoken_clear(t);
      QNTP_toxtoken_setparent(t, spurts);
      QNTP_toxtoken_set(t, w[0], -1);
      QNTP_toxtoken_set_norm(t, w[0], -1);
      QNTP_toxtoken_setpos(t, w[2], -1, "", 0);
      QNTP_toxtag *g = QNTP_toxpool_tag(channel.toxpool);
      // Spurts, tokens and tags taken from the pool are cleared before use, so that nothing from
      // an earlier use shows through.
      QNTP_toxtag_clear(g);
      QNTP_toxtag_init(g, t, "lex", 3, QNTP_TAGTYPE_STARTEND);
      QNTP_toxtag_set_attrib(g, "phonemes", -1, w[1], -1);
      QNTP_toxtoken_addtag(t, g);
      QNTP_toxspurt_add(s, t);
    }
    QNTP_voidparray_add(spurts, s);
    QNTP_archiphone_process(stage, spurts, 0);
    // The second pass, with the last argument set, works on the same spurts and so on phonemes the
    // first pass may already have changed.
    QNTP_archiphone_process(stage, spurts, 1);
    QNTP_archiphone_delete(stage);
    QNTP_voidparray_delete(spurts);
    // The pool goes last, since the spurt list still points at its objects.
    QNTP_toxpool_delete(channel.toxpool);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int swap = 0; swap <= 1; ++swap) {
    fuzzsupport::with_stream(data, size, [&](FILE *f) {
      QNTP_hashstrarray *t = nullptr;
      if (QNTP_hashstrarray_read(f, &t, swap)) run(t);
      // Outside the test on purpose: t starts as null, and whatever the reader left in it is
      // released whether or not the read succeeded.
      QNTP_hashstrarray_delete(t);
    });
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  QNTP_hashstrarray *t = QNTP_deserialise_hashstrarray(text.c_str());
  run(t);
  QNTP_hashstrarray_delete(t);
  return 0;
}
