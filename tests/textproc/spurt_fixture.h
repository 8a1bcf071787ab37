// Spurts made by hand for driving the stages after phrasing on their own: a channel record with
// a pool and a data base of given objects, spurts of words with their tags, and the stored
// forms of the objects those stages read.
#ifndef QN_TESTS_TEXTPROC_SPURT_FIXTURE_H
#define QN_TESTS_TEXTPROC_SPURT_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_voidparray.h"
#include "tests/textproc/stage_fixture.h"
#include "tests/textproc/token_fixture.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_tpobj.h"

namespace spurttest {

// The stored payload of an object through its registry writer.
inline std::string stored(QNTP_tpobj_write_fn write, void *object) {
  int64_t n = write(object, nullptr, 0);
  std::string b(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0 && write(object, &b[0], 0) != 1) b.clear();
  return b;
}

// The stored payload of a word map.
inline std::string word_map(const std::vector<std::pair<std::string, std::string>> &pairs) {
  QNTP_hashstrarray *m = QNTP_hashstrarray_new(64);
  for (const auto &p : pairs)
    QNTP_hashstrarray_add(m, p.first.c_str(), -1, p.second.c_str(), -1);
  std::string b = stored(QNTP_tpobj_homtags_write, m);
  QNTP_hashstrarray_delete(m);
  return b;
}

struct Env {
  stagetest::Channel channel;
  toktest::Pool pool;
  stagetest::TempFile file;
  QNTP_tpdb *db = nullptr;
  QNTP_voidparray *spurts = QNTP_voidparray_new();

  explicit Env(const tpdbtest::Objects &objects, const std::string &user_config = "",
               const tpdbtest::Header &header = {{"MAJOR_VERSION", "6"},
                                                 {"MINOR_VERSION", "1"},
                                                 {"REVISION_NUMBER", "0"}})
      : channel(user_config) {
    tpdbtest::build(file.path, objects, header);
    db = QNTP_tpdb_new(nullptr);
    if (QNTP_tpdb_load(db, file.path.c_str()) != 1) {
      QNTP_tpdb_delete(db);
      db = nullptr;
    }
    channel.rec.env.tpdb = db;
    channel.rec.env.toxpool = pool.pool;
  }
  ~Env() {
    QNTP_voidparray_delete(spurts);
    QNTP_tpdb_delete(db);
  }
  stagetest::Channel::View get() { return channel.get(); }

  // A spurt of the given words (norm texts), appended to the stream.
  QNTP_toxspurt *spurt(const std::vector<std::string> &words) {
    QNTP_toxspurt *s = QNTP_toxpool_spurt(pool.pool);
    QNTP_toxspurt_clear(s);
    QNTP_toxspurt_setparent(s, spurts);
    for (const std::string &w : words) QNTP_toxspurt_add(s, pool.token(w));
    QNTP_voidparray_add(spurts, s);
    return s;
  }
};

inline QNTP_toxtoken *token_of(QNTP_toxspurt *s, int64_t i) {
  return QNTP_toxtoken_cast(QNTP_voidparray_idx(QNTP_toxspurt_tokens(s), i));
}

inline int64_t size_of(QNTP_toxspurt *s) { return QNTP_voidparray_sz(QNTP_toxspurt_tokens(s)); }

// The value of attribute of the token's lex tag, "-" without tag or attribute.
inline std::string lex_val(QNTP_toxtoken *t, const char *attribute) {
  const char *v = QNTP_toxtag_val(QNTP_toxtoken_gettag(t, "lex"), attribute);
  return v ? v : "-";
}

inline std::vector<std::string> lex_vals(QNTP_toxspurt *s, const char *attribute) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < size_of(s); ++i) out.push_back(lex_val(token_of(s, i), attribute));
  return out;
}

inline std::vector<std::string> norms(QNTP_toxspurt *s) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < size_of(s); ++i) {
    const char *n = QNTP_toxtoken_getnorm(token_of(s, i));
    out.push_back(n ? n : "");
  }
  return out;
}

}  // namespace spurttest

#endif
