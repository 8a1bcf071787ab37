// Tokens, tags and data bases made by hand for driving the tagging and phrasing stages: a pool
// that owns every record, tokens with texts, punctuation and tags, and a container of given
// objects loaded into a data base handle.
#ifndef QN_TESTS_TEXTPROC_TOKEN_FIXTURE_H
#define QN_TESTS_TEXTPROC_TOKEN_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "foundation/qntp_voidparray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"

namespace toktest {

struct Pool {
  QNTP_toxpool *pool = QNTP_toxpool_new(4, 16, 16);
  QNTP_voidparray *owner = QNTP_voidparray_new();  // stands for the stream that owns new tokens
  ~Pool() {
    QNTP_toxpool_delete(pool);
    QNTP_voidparray_delete(owner);
  }
  // A token with its text and norm text (the norm is the text unless given).
  QNTP_toxtoken *token(const std::string &text, const std::string &norm = "\x01",
                       const std::string &pre = "", const std::string &post = "") {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_clear(t);
    QNTP_toxtoken_setparent(t, owner);
    QNTP_toxtoken_set(t, text.c_str(), static_cast<int>(text.size()));
    const std::string &n = norm == "\x01" ? text : norm;
    QNTP_toxtoken_set_norm(t, n.c_str(), static_cast<int>(n.size()));
    QNTP_toxtoken_setprepunc(t, pre.c_str(), static_cast<int>(pre.size()));
    QNTP_toxtoken_setpstpunc(t, post.c_str(), static_cast<int>(post.size()));
    return t;
  }
  // A tag on the token, added at its end; fellow links the same element's tag before it.
  QNTP_toxtag *tag(QNTP_toxtoken *t, const std::string &name, uint32_t type,
                   const std::vector<std::pair<std::string, std::string>> &attribs = {},
                   QNTP_toxtag *fellow = nullptr) {
    QNTP_toxtag *g = QNTP_toxpool_tag(pool);
    QNTP_toxtag_clear(g);
    QNTP_toxtag_init(g, t, name.c_str(), static_cast<int>(name.size()), type);
    for (const auto &a : attribs)
      QNTP_toxtag_set_attrib(g, a.first.c_str(), -1, a.second.c_str(), -1);
    g->fellow = fellow;
    QNTP_toxtoken_addtag(t, g);
    return g;
  }
};

inline std::string text_of(QNTP_toxtoken *t) {
  const char *s = QNTP_toxtoken_get(t);
  return s ? s : "";
}

// Loads a container of the given objects; the caller deletes the handle.
inline QNTP_tpdb *database(const std::string &path, const tpdbtest::Objects &objects) {
  tpdbtest::build(path, objects);
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  if (QNTP_tpdb_load(db, path.c_str()) != 1) {
    QNTP_tpdb_delete(db);
    return nullptr;
  }
  return db;
}

}  // namespace toktest

#endif
