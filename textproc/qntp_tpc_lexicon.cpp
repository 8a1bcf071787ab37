// User lexicons of a channel, and the additions a voice switch replays.
#include "textproc/qntp_tpc_lexicon.h"

#include <new>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "textdata/qntp_phoneset.h"

namespace {

// One successful addition with the arguments needed to repeat it. The strings are copies, so the
// caller's pointers need not outlive the call.
struct Addition {
  int family;
  std::string path;
  std::string name;
  int32_t position;
  // Passed on only when a lexicon is replayed; the PLS and abbreviation calls take no kind.
  int32_t kind;
};

struct Additions {
  std::vector<Addition> list;
  // Set while the list is being walked, so that additions made by the replay are not recorded
  // again.
  bool replaying = false;
};

Additions *additions_of(QNTP_tpc *c) { return static_cast<Additions *>(c->additions); }

}  // namespace

extern "C" {

// Keeps one entry per family and name: a repeated addition drops the old entry and goes to the
// end. With A, B, C recorded, adding A again leaves B, C, A, which is the order the replay
// follows.
void QNTP_tpc_additions_record(QNTP_tpc *channel, int family, const char *path, const char *name,
                               int32_t position, int32_t kind) {
  if (!channel || !path) return;
  try {
    if (!channel->additions) channel->additions = new Additions();
    Additions *a = additions_of(channel);
    if (a->replaying) return;
    // A std::string cannot be built from a null pointer, so a missing name is stored as an empty
    // one.
    const char *n = name ? name : "";
    for (size_t i = 0; i < a->list.size(); ++i)
      if (a->list[i].family == family && QNTP_strcmp_nocase(a->list[i].name.c_str(), n)) {
        a->list.erase(a->list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    a->list.push_back(Addition{family, path, n, position, kind});
  } catch (...) {
    // Without memory the addition stays in force but is not replayed after a voice switch.
  }
}

void QNTP_tpc_additions_replay(QNTP_tpc *channel) {
  if (!channel || !channel->additions) return;
  Additions *a = additions_of(channel);
  // A replayed lexicon comes back through QNTP_tpc_additions_record; without this flag that would
  // erase from and append to the vector under the loop and invalidate its iterators.
  a->replaying = true;
  // Results are ignored: an entry that fails to load stays in the list and is tried again at the
  // next replay.
  for (const Addition &add : a->list) {
    const char *name = add.name.c_str();
    switch (add.family) {
      case QNTP_TPC_ADD_LEXICON:
        QNTP_tpc_add_lexicon_type(channel, add.path.c_str(), name, add.position, add.kind);
        break;
      case QNTP_TPC_ADD_PLS:
        QNTP_tpc_add_pls(channel, add.path.c_str(), name, add.position);
        break;
      case QNTP_TPC_ADD_ABBREV:
        QNTP_tpc_add_abbreviation(channel, add.path.c_str(), name, add.position);
        break;
      default:
        break;
    }
  }
  a->replaying = false;
}

void QNTP_tpc_additions_delete(QNTP_tpc *channel) {
  if (!channel) return;
  delete additions_of(channel);
  // Cleared so that a later addition starts a new list instead of using the freed one.
  channel->additions = nullptr;
}

int QNTP_tpc_lexmgr_add_lexicon(QNTP_tpc *channel, QNTP_lexmgr *manager, const char *path,
                                const char *name, int32_t position, int32_t kind) {
  return QNTP_tpc_lexmgr_add_lexicon_checked(channel, manager, path, name, position, kind, nullptr);
}

// Loads into the manager given, without recording the addition or growing the lookups;
// QNTP_tpc_add_lexicon_checked does both for the channel's own manager.
int QNTP_tpc_lexmgr_add_lexicon_checked(QNTP_tpc *channel, QNTP_lexmgr *manager, const char *path,
                                        const char *name, int32_t position, int32_t kind,
                                        QNTP_lexhash_check *check) {
  if (check) check->lines = check->refused = 0;
  if (!channel || !manager) return 0;
  int swap = channel->env.tpdb ? channel->env.tpdb->swap : 0;
  // The channel's phones judge the pronunciations and its logger hears of what is refused,
  // unless the caller names others.
  QNTP_lexhash_check mine{};
  // Defaults are filled into a local copy, so the caller's struct never keeps a pointer to the
  // phone set deleted below; only the two counts go back.
  if (check) mine = *check;
  QNTP_phoneset *phones = mine.phoneset ? nullptr : QNTP_tpdb_get_ipa(channel->env.tpdb);
  if (phones) mine.phoneset = phones;
  if (!mine.logger) mine.logger = channel->env.logger;
  if (!mine.path) mine.path = path;
  int ok = QNTP_lexmgr_add_user_lexicon_checked(manager, swap, path, name, position, kind, &mine);
  QNTP_phoneset_delete(phones);
  if (check) {
    check->lines = mine.lines;
    check->refused = mine.refused;
  }
  return ok;
}

int QNTP_tpc_add_lexicon_type(QNTP_tpc *channel, const char *path, const char *name,
                              int32_t position, int32_t kind) {
  return QNTP_tpc_add_lexicon_checked(channel, path, name, position, kind, nullptr);
}

int QNTP_tpc_add_lexicon_checked(QNTP_tpc *channel, const char *path, const char *name,
                                 int32_t position, int32_t kind, QNTP_lexhash_check *check) {
  if (check) check->lines = check->refused = 0;
  if (!channel || !channel->env.lexmgr) return 0;
  int ok = QNTP_tpc_lexmgr_add_lexicon_checked(channel, channel->env.lexmgr, path, name, position,
                                               kind, check);
  // A failed load is not recorded, so a voice switch will not repeat it.
  if (ok) {
    QNTP_tpc_fit_lookups(channel);
    QNTP_tpc_additions_record(channel, QNTP_TPC_ADD_LEXICON, path, name, position, kind);
  }
  return ok;
}

int QNTP_tpc_add_lexicon(QNTP_tpc *channel, const char *path, const char *name,
                         int32_t position) {
  // The record keeps the detect value itself, so a replay detects the kind afresh.
  return QNTP_tpc_add_lexicon_type(channel, path, name, position, QNTP_LEXMGR_DETECT);
}

}  // extern "C"
