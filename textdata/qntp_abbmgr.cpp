// The abbreviation lists of one channel.
#include "textdata/qntp_abbmgr.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_mem.h"

namespace {

// Exact, case-sensitive match. The index found in names also holds for dicts and owned, which run
// parallel to it.
int32_t find(const QNTP_abbmgr *mgr, const char *name) {
  for (uint32_t i = 0; i < QNTP_strarray_sz(mgr->names); ++i)
    if (std::strcmp(QNTP_strarray_idx(mgr->names, i), name) == 0) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

extern "C" {

QNTP_abbmgr *QNTP_abbmgr_new(void) {
  QNTP_abbmgr *m = static_cast<QNTP_abbmgr *>(QNTP_malloc(sizeof(QNTP_abbmgr)));
  if (!m) return nullptr;
  m->names = QNTP_strarray_new();
  m->dicts = QNTP_voidparray_new();
  m->owned = QNTP_intarray_new();
  // All three lists are assigned before this test, so the delete meets no unset pointer.
  if (!m->names || !m->dicts || !m->owned) {
    QNTP_abbmgr_delete(m);
    return nullptr;
  }
  return m;
}

void QNTP_abbmgr_delete(QNTP_abbmgr *mgr) {
  if (!mgr) return;
  // Dictionaries go first, while the lists that point to them and say who owns them still exist.
  uint32_t n = QNTP_voidparray_sz(mgr->dicts);
  for (uint32_t i = 0; i < n; ++i)
    if (QNTP_intarray_idx(mgr->owned, i))
      QNTP_abbdict_delete(static_cast<QNTP_abbdict *>(QNTP_voidparray_idx(mgr->dicts, i)));
  QNTP_strarray_delete(mgr->names);
  QNTP_voidparray_delete(mgr->dicts);
  QNTP_intarray_delete(mgr->owned);
  QNTP_free(mgr);
}

int32_t QNTP_abbmgr_sz(const QNTP_abbmgr *mgr) {
  if (!mgr || !mgr->dicts) return -1;
  return static_cast<int32_t>(QNTP_voidparray_sz(mgr->dicts));
}

QNTP_abbdict *QNTP_abbmgr_item_abbrev(const QNTP_abbmgr *mgr, int32_t i) {
  if (!mgr || i < 0) return nullptr;
  return static_cast<QNTP_abbdict *>(QNTP_voidparray_idx(mgr->dicts, i));
}

const char *QNTP_abbmgr_item_name(const QNTP_abbmgr *mgr, int32_t i) {
  if (!mgr || i < 0) return nullptr;
  return QNTP_strarray_idx(mgr->names, i);
}

int QNTP_abbmgr_remove_channel_abbrev(QNTP_abbmgr *mgr, const char *name) {
  if (!mgr || !name) return 0;
  int32_t i = find(mgr, name);
  if (i < 0) return 0;
  // Must come before the removals below, which drop both the ownership flag and the pointer.
  if (QNTP_intarray_idx(mgr->owned, i))
    QNTP_abbdict_delete(static_cast<QNTP_abbdict *>(QNTP_voidparray_idx(mgr->dicts, i)));
  // The same index leaves all three lists; missing one would pair later names with the wrong
  // dictionaries.
  QNTP_strarray_remove_item(mgr->names, i);
  QNTP_voidparray_delete_range(mgr->dicts, i, 1);
  QNTP_intarray_delete_range(mgr->owned, i, 1);
  return 1;
}

// Loads the file first, so one that cannot be opened leaves an earlier list of the same name in
// place.
int QNTP_abbmgr_add_channel_abbrev(QNTP_abbmgr *mgr, const char *path, const char *name,
                                   int32_t position) {
  if (!mgr || !path || !name) return 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  QNTP_abbdict *dict = QNTP_abbrev_loadcustom(f, -1);
  std::fclose(f);
  if (!dict) return 0;
  QNTP_abbmgr_remove_channel_abbrev(mgr, name);
  // Counted after the removal, so position refers to the list without the old entry. With a, b, c,
  // re-adding a at 2 gives b, c, a; a negative or too large position appends.
  int64_t n = QNTP_voidparray_sz(mgr->dicts);
  int64_t at = position < 0 || position > n ? n : position;
  if (!QNTP_strarray_insert_item(mgr->names, name, -1, at)) {
    QNTP_abbdict_delete(dict);
    return 0;
  }
  // Each failed insert undoes the earlier ones, keeping the three lists equally long.
  if (!QNTP_voidparray_insert_item(mgr->dicts, dict, at)) {
    QNTP_strarray_remove_item(mgr->names, at);
    QNTP_abbdict_delete(dict);
    return 0;
  }
  if (!QNTP_intarray_insert_item(mgr->owned, 1, at)) {
    QNTP_strarray_remove_item(mgr->names, at);
    QNTP_voidparray_delete_range(mgr->dicts, at, 1);
    QNTP_abbdict_delete(dict);
    return 0;
  }
  return 1;
}

}  // extern "C"
