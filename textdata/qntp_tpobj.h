// The registry of object types a data base handle can load: per type a reader, an after-load
// step, a destructor and a writer, indexed by type number.
#ifndef QN_TEXTDATA_QNTP_TPOBJ_H
#define QN_TEXTDATA_QNTP_TPOBJ_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_tpdb QNTP_tpdb;

#define QNTP_TPOBJ_NTYPES 26

typedef void *(*QNTP_tpobj_load_fn)(QNTP_tpdb *db, int64_t offset);
typedef void (*QNTP_tpobj_pstload_fn)(QNTP_tpdb *db, void *object);
typedef void (*QNTP_tpobj_delete_fn)(void *object);
// With a NULL buffer the payload size in bytes; else writes the payload and returns 1; 0 when
// the type cannot be written.
typedef int64_t (*QNTP_tpobj_write_fn)(void *object, void *buffer, int swap);

enum QNTP_TPOBJ_TYPE {
  QNTP_TPOBJ_ABBREV = 0,
  QNTP_TPOBJ_ARCHIS = 1,
  QNTP_TPOBJ_CARTLTS = 2,
  QNTP_TPOBJ_CCART = 3,
  QNTP_TPOBJ_CONFIG = 4,
  QNTP_TPOBJ_DISAMCTXT = 5,
  QNTP_TPOBJ_HEADER = 6,
  QNTP_TPOBJ_HOMTAGS = 7,
  QNTP_TPOBJ_INDEX = 8,
  QNTP_TPOBJ_JPACCENT = 9,
  QNTP_TPOBJ_LEXCOMP = 10,
  QNTP_TPOBJ_LEXHASH = 11,
  QNTP_TPOBJ_LEXMGR = 12,
  QNTP_TPOBJ_KTPHONEMAP = 13,
  QNTP_TPOBJ_KTPOSMAP = 14,
  QNTP_TPOBJ_LTSMGR = 15,
  QNTP_TPOBJ_NRULES = 16,
  QNTP_TPOBJ_PARAMDBMGR = 17,
  QNTP_TPOBJ_PBREAK = 18,
  QNTP_TPOBJ_PHONESET = 19,
  QNTP_TPOBJ_PHONESETMAP = 20,
  QNTP_TPOBJ_POSSETS = 21,
  QNTP_TPOBJ_POSTAGS = 22,
  QNTP_TPOBJ_PRULES = 23,
  QNTP_TPOBJ_RRULES = 24,
  QNTP_TPOBJ_SYLMAX = 25
};

extern const char *const QNTP_TPOBJ_NAMES[QNTP_TPOBJ_NTYPES];
extern const QNTP_tpobj_load_fn QNTP_TPOBJ_LOAD[QNTP_TPOBJ_NTYPES];
extern const QNTP_tpobj_pstload_fn QNTP_TPOBJ_PSTLOAD[QNTP_TPOBJ_NTYPES];
extern const QNTP_tpobj_delete_fn QNTP_TPOBJ_DELETE[QNTP_TPOBJ_NTYPES];
extern const QNTP_tpobj_write_fn QNTP_TPOBJ_WRITE[QNTP_TPOBJ_NTYPES];

// The type number of a full object name: its type part (the text before the first ':') must
// equal a registered type word exactly. -1 when none does.
int QNTP_tpobj_type(const char *name);

#define QNTP_TPOBJ_DECLARE(t)                                         \
  void *QNTP_tpobj_##t##_load(QNTP_tpdb *db, int64_t offset);         \
  void QNTP_tpobj_##t##_pstload(QNTP_tpdb *db, void *object);         \
  void QNTP_tpobj_##t##_delete(void *object);                         \
  int64_t QNTP_tpobj_##t##_write(void *object, void *buffer, int swap);

QNTP_TPOBJ_DECLARE(abbrev)
QNTP_TPOBJ_DECLARE(archis)
QNTP_TPOBJ_DECLARE(cartlts)
QNTP_TPOBJ_DECLARE(ccart)
QNTP_TPOBJ_DECLARE(config)
QNTP_TPOBJ_DECLARE(disamctxt)
QNTP_TPOBJ_DECLARE(header)
QNTP_TPOBJ_DECLARE(homtags)
QNTP_TPOBJ_DECLARE(index)
QNTP_TPOBJ_DECLARE(jpaccent)
QNTP_TPOBJ_DECLARE(lexcomp)
QNTP_TPOBJ_DECLARE(lexhash)
QNTP_TPOBJ_DECLARE(lexmgr)
QNTP_TPOBJ_DECLARE(ktphonemap)
QNTP_TPOBJ_DECLARE(ktposmap)
QNTP_TPOBJ_DECLARE(ltsmgr)
QNTP_TPOBJ_DECLARE(nrules)
QNTP_TPOBJ_DECLARE(paramdbmgr)
QNTP_TPOBJ_DECLARE(pbreak)
QNTP_TPOBJ_DECLARE(phoneset)
QNTP_TPOBJ_DECLARE(phonesetmap)
QNTP_TPOBJ_DECLARE(possets)
QNTP_TPOBJ_DECLARE(postags)
QNTP_TPOBJ_DECLARE(prules)
QNTP_TPOBJ_DECLARE(rrules)
QNTP_TPOBJ_DECLARE(sylmax)

// Readers of the user's abbreviation and lexicon files; their families own them.
typedef struct QNTP_abbdict QNTP_abbdict;
typedef struct QNTP_lexhash QNTP_lexhash;
QNTP_abbdict *QNTP_abbrev_loadcustom(FILE *file, int32_t limit);
QNTP_lexhash *QNTP_lexhash_loadcustom(FILE *file, int32_t limit);

#ifdef __cplusplus
}
#endif

#endif
