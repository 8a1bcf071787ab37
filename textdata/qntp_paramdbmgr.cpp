/*
 * Builds a list of named parameter sets in memory or from a stored stream, finds sets in it, and
 * writes it back out. Names and sets sit in two parallel arrays, so index i must mean the same
 * entry in both; adding, reading and deleting all work to keep that pairing. The file loader and
 * the tpdb object loader both end in the same read routine, which hands over either a complete
 * manager or none. For writing, the size routine comes first, since the caller supplies the
 * buffer.
 */
#include "textdata/qntp_paramdbmgr.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

extern "C" {

QNTP_paramdbmgr *QNTP_paramdbmgr_new(void) {
  QNTP_paramdbmgr *mgr = static_cast<QNTP_paramdbmgr *>(QNTP_malloc(sizeof(QNTP_paramdbmgr)));
  if (!mgr) return nullptr;
  mgr->threshold = 0.0;
  mgr->names = QNTP_strarray_new();
  mgr->sets = QNTP_voidparray_new();
  if (!mgr->names || !mgr->sets) {
    QNTP_paramdbmgr_delete(mgr);
    return nullptr;
  }
  return mgr;
}

void QNTP_paramdbmgr_delete(QNTP_paramdbmgr *mgr) {
  if (!mgr) return;
  // The sets go before the array that holds their pointers. A set handed out by a look-up
  // therefore dies with the manager.
  for (uint32_t i = 0; i < QNTP_voidparray_sz(mgr->sets); ++i)
    QNTP_paramdbset_delete(static_cast<QNTP_paramdbset *>(QNTP_voidparray_idx(mgr->sets, i)));
  QNTP_voidparray_delete(mgr->sets);
  QNTP_strarray_delete(mgr->names);
  QNTP_free(mgr);
}

int QNTP_paramdbmgr_add(QNTP_paramdbmgr *mgr, const char *name, int64_t namelen,
                        QNTP_paramdbset *set) {
  if (!mgr || !name || !set) return 0;
  // A manager read from a file keeps its names in one block and takes no new ones.
  if (!QNTP_strarray_add(mgr->names, name, namelen)) return 0;
  if (!QNTP_voidparray_add(mgr->sets, set)) {
    // Takes back the name just added, or later entries would pair with the wrong set: with 3 names
    // and 2 sets, index 2 is removed. The set still belongs to the caller after a 0.
    QNTP_strarray_remove_item(mgr->names, QNTP_strarray_sz(mgr->names) - 1);
    return 0;
  }
  return 1;
}

uint32_t QNTP_paramdbmgr_sz(const QNTP_paramdbmgr *mgr) {
  if (!mgr) return 0;
  uint32_t names = QNTP_strarray_sz(mgr->names);
  uint32_t sets = QNTP_voidparray_sz(mgr->sets);
  // The smaller count bounds every index to entries present in both arrays: 3 names and 2 sets
  // give 2.
  return names < sets ? names : sets;
}

QNTP_paramdbset *QNTP_paramdbmgr_idx(const QNTP_paramdbmgr *mgr, int64_t i) {
  // Indexes start at 0 here, unlike those of a parameter set, which start at 1. The count widens
  // to int64_t, so a large i is compared in full and not cut to 32 bits.
  if (!mgr || i < 0 || i >= QNTP_paramdbmgr_sz(mgr)) return nullptr;
  return static_cast<QNTP_paramdbset *>(QNTP_voidparray_idx(mgr->sets, i));
}

const char *QNTP_paramdbmgr_idx2name(const QNTP_paramdbmgr *mgr, int64_t i) {
  if (!mgr || i < 0 || i >= QNTP_paramdbmgr_sz(mgr)) return nullptr;
  return QNTP_strarray_idx(mgr->names, i);
}

QNTP_paramdbset *QNTP_paramdbmgr_name(const QNTP_paramdbmgr *mgr, const char *name) {
  if (!mgr || !name) return nullptr;
  const uint32_t n = QNTP_paramdbmgr_sz(mgr);
  for (uint32_t i = 0; i < n; ++i) {
    const char *candidate = QNTP_strarray_idx(mgr->names, i);
    // A nonzero result counts as a match, the reverse of strcmp.
    if (candidate && QNTP_strcmp_nocase(candidate, name))
      return static_cast<QNTP_paramdbset *>(QNTP_voidparray_idx(mgr->sets, i));
  }
  return nullptr;
}

double QNTP_paramdbmgr_replacement_threshold_get(const QNTP_paramdbmgr *mgr) {
  return mgr ? mgr->threshold : 0.0;
}

void QNTP_paramdbmgr_replacement_threshold_set(QNTP_paramdbmgr *mgr, double value) {
  if (mgr) mgr->threshold = value;
}

int64_t QNTP_paramdbmgr_read(FILE *file, QNTP_paramdbmgr **out, int swap) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  const long start = std::ftell(file);
  double threshold = 0.0;
  if (QNTP_double_read(file, &threshold, 1, swap) != 1) return 0;
  QNTP_strarray *names = nullptr;
  if (!QNTP_strarray_read(file, &names, swap) || !names) return 0;
  QNTP_paramdbmgr *mgr = static_cast<QNTP_paramdbmgr *>(QNTP_malloc(sizeof(QNTP_paramdbmgr)));
  if (!mgr) {
    // No manager holds the names yet, so they must be freed here.
    QNTP_strarray_delete(names);
    return 0;
  }
  // All three fields are filled before any path can reach QNTP_paramdbmgr_delete, which reads
  // them.
  mgr->threshold = threshold;
  mgr->names = names;
  mgr->sets = QNTP_voidparray_new();
  bool ok = mgr->sets != nullptr;
  // One set per name, each read whole before the next: a name count larger than the file can
  // back ends at the first set that is not there.
  const uint32_t n = QNTP_strarray_sz(names);
  for (uint32_t i = 0; ok && i < n; ++i) {
    QNTP_paramdbset *set = nullptr;
    if (!QNTP_paramdbset_read(file, &set, swap) || !set) {
      ok = false;
    } else if (!QNTP_voidparray_add(mgr->sets, set)) {
      // This set never got into the list, so deleting the manager below would not reach it.
      QNTP_paramdbset_delete(set);
      ok = false;
    }
  }
  if (!ok) {
    // Frees the names and the sets read so far; *out is still NULL from the start.
    QNTP_paramdbmgr_delete(mgr);
    return 0;
  }
  *out = mgr;
  // ftell gives -1 on a stream without a position, and the computed stored size is then returned
  // instead. With positions 100 and 612 the result is 512.
  const long end = start >= 0 ? std::ftell(file) : -1;
  if (start >= 0 && end >= start) return static_cast<int64_t>(end - start);
  return static_cast<int64_t>(QNTP_paramdbmgr_write_sz(mgr));
}

uint64_t QNTP_paramdbmgr_write_sz(const QNTP_paramdbmgr *mgr) {
  if (!mgr) return 0;
  uint64_t total = 8 + QNTP_strarray_write_sz(mgr->names);
  const uint32_t n = QNTP_paramdbmgr_sz(mgr);
  // A name without its set would make the reader expect a set that was never written, so such a
  // manager has size 0.
  if (n != QNTP_strarray_sz(mgr->names)) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t set = QNTP_paramdbset_write_sz(QNTP_paramdbmgr_idx(mgr, i));
    if (!set) return 0;
    total += set;
  }
  return total;
}

char *QNTP_paramdbmgr_write(const QNTP_paramdbmgr *mgr, char *buffer, int swap) {
  // Size 0 also covers a null manager. The buffer comes back unmoved, so the caller can tell that
  // nothing was written; otherwise it must have room for the full size.
  if (!buffer || !QNTP_paramdbmgr_write_sz(mgr)) return buffer;
  char *p = QNTP_double_write(&mgr->threshold, buffer, 1, swap);
  p = QNTP_strarray_write(mgr->names, p, swap);
  const uint32_t n = QNTP_paramdbmgr_sz(mgr);
  for (uint32_t i = 0; i < n; ++i) p = QNTP_paramdbset_write(QNTP_paramdbmgr_idx(mgr, i), p, swap);
  return p;
}

QNTP_paramdbmgr *QNTPPy_paramdbmgr_load(const char *path, int swap) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_paramdbmgr *mgr = nullptr;
  // The result can be ignored because a failed read leaves mgr NULL.
  QNTP_paramdbmgr_read(f, &mgr, swap);
  std::fclose(f);
  return mgr;
}

// The payload is read whole and parsed from memory, so that no part of the manager can reach
// past its object.
void *QNTP_tpobj_paramdbmgr_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  // The payload call takes no offset, only the length, so the length has to be read first.
  char *payload = QNTP_tpdb_read_payload(db, length);
  QNTP_paramdbmgr *mgr = nullptr;
  if (payload && length > 0) {
    FILE *f = fmemopen(payload, length, "rb");
    if (f) {
      if (!QNTP_paramdbmgr_read(f, &mgr, db->swap)) mgr = nullptr;
      std::fclose(f);
    }
  }
  // The stream over this memory is already closed, as it must be before the buffer goes.
  QNTP_free(payload);
  // A missing or empty payload, a stream that will not open and a failed read all end in this one
  // error.
  if (!mgr) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                  "TPOBJ_PARAMDBMGR");
  return mgr;
}

void QNTP_tpobj_paramdbmgr_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_paramdbmgr_delete(void *object) {
  QNTP_paramdbmgr_delete(static_cast<QNTP_paramdbmgr *>(object));
}

// Tools write parameter data bases with QNTP_paramdbmgr_write; the registry does not.
int64_t QNTP_tpobj_paramdbmgr_write(void *, void *, int) { return 0; }

}  // extern "C"
