// Voice lexicon: maps a word and an entry kind to a pronunciation and two entry values. A
// unit-selection voice can carry its own lexicons (kept in order by qndr_lexmgr.h), and the
// fragment letter-to-sound models (qndr_lts.h) keep their fragment tables in this form.
//
// Forms (mode): 1, built in memory, entries owned one by one in a mode-1 lexicon hash; 0, read in
// place from a voice image, with index nodes over the image's arrays. A lexicon is a user lexicon
// or a system lexicon: only system lexicons are written to an image, only user lexicons can be
// deleted from a manager.
//
// Lookups: the kind name is looked up in the lexicon's kinds dictionary; a kind length of 0 (or a
// NULL kind) names no kind, and then only entries whose first value is nonzero are found; a kind
// the lexicon has never seen finds nothing. Word lengths below 1 (and other negative lengths) mean
// "up to the NUL". Results go into a QNDR_lexicon_search record (one per channel), whose strings
// point into the lexicon that answered and stay valid while it is unchanged.
//
// Image form (u32 in the machine's byte order):
//   u32 N; N kind ids; N second values; N first values; N word lengths; u32 W, u32 P;
//   the name, NUL-terminated; N NUL-terminated words (W bytes); N NUL-terminated pronunciations
//   (P bytes) in the same order; zero bytes to a multiple of 4 from the image start; the kinds
//   dictionary image (foundation/qntp_dict.h).
// Size 13 + 16N + name length + W + P + padding + the kinds dictionary's size. Description pairs:
// (4N + 3, 32-bit integers), (name length + 1 + W + P + padding, bytes), the dictionary's two. A
// built lexicon writes its entries in hash order; an image lexicon writes the bytes it was read
// from.
//
// Every function accepts NULL handles and answers with its failure value.
#ifndef QN_VOICE_QNDR_LEXICON_H
#define QN_VOICE_QNDR_LEXICON_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "voice/qndr_lex_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_LEXICON_MODE {
  QNDR_LEXICON_IMAGE = 0,
  QNDR_LEXICON_BUILT = 1,
  QNDR_LEXICON_FAILED = 2,  // reading stopped at damaged bytes (the reader then refuses it)
} QNDR_LEXICON_MODE;

// Words and pronunciations in an image may be at most this many bytes long.
#define QNDR_LEXICON_MAX_TEXT 5000
// Buckets a built lexicon asks for (it gets 8192).
#define QNDR_LEXICON_BUILT_BUCKETS 5000

struct QNDR_lexicon {
  char *name;                    // owned
  int32_t count;                 // entries
  QNDR_lex_hash *hash;           // owned
  int32_t mode;                  // QNDR_LEXICON_MODE
  int32_t user;                  // 1 user lexicon, 0 system lexicon
  QNTP_dict *kinds;              // entry kind names
  struct QNDR_lexicon *next;     // the manager's list link
  uint32_t wbytes, pbytes;       // W and P: bytes of all words / pronunciations with terminators
  // Image form only. The four arrays lie in the image (any alignment: read them with
  // QNDR_lexicon_u32); the pointer arrays and nodes are owned.
  QNDR_lex_node *nodes;
  const char *kind_ids, *seconds, *firsts, *lengths;
  const char **words, **prons;
  const char *word_start, *pron_start;
  const char *image;             // the lexicon image (not owned)
  uint64_t image_sz;
};

// The result of a lookup (one per channel): the hit's lexicon name, word, pronunciation and kind
// name (QNTP_EMPTY_STRING each on a miss), second and first values (0 each on a miss), and the
// key of the last search.
typedef struct QNDR_lexicon_search {
  const char *lexname;
  const char *word;
  const char *pron;
  const char *kind;
  uint32_t second;
  uint32_t first;
  QNDR_lex_key key;
} QNDR_lexicon_search;

// A built user / system lexicon named by the first length bytes of name (length < 0: up to the
// NUL); NULL for a NULL name or when memory runs out.
QNDR_lexicon *QNDR_lexicon_new_empty(const char *name, int32_t length);
QNDR_lexicon *QNDR_lexicon_new_system(const char *name, int32_t length);
// A system lexicon over the size bytes of an image, which must outlive it. Every count and length
// is checked against the bytes before anything is allocated or read; NULL when the image is
// damaged (the counts times their sizes, a text, the padding or the kinds dictionary run past
// the bytes; a word or pronunciation is longer than QNDR_LEXICON_MAX_TEXT bytes or runs past W or
// P; a stored word length differs from the word; the kinds dictionary is damaged) or when memory
// runs out. Of entries with the same word and kind only the first is found.
QNDR_lexicon *QNDR_lexicon_new_const(const char *image, uint64_t size);
void QNDR_lexicon_delete(QNDR_lexicon *lexicon);

// Built lexicons only, all three lengths nonzero: the kind joins the kinds dictionary; an entry
// of the same word and kind takes the new pronunciation and values, else a new entry is made.
// 1, else 0.
int QNDR_lexicon_add_entry(QNDR_lexicon *lexicon, const char *word, int32_t length,
                           const char *kind, int32_t kind_length, const char *pron,
                           int32_t pron_length, uint32_t first, uint32_t second);
// Built lexicons only: removes the entry the key matches; 1, or 0 when none does.
int QNDR_lexicon_delete_entry(QNDR_lexicon *lexicon, const char *word, int32_t length,
                              const char *kind, int32_t kind_length);
// Fills the result (the lexicon name too); 1 on a hit, 0 on a miss (the result then holds the
// miss values).
int QNDR_lexicon_lookup(const QNDR_lexicon *lexicon, QNDR_lexicon_search *result,
                        const char *word, int32_t length, const char *kind, int32_t kind_length);

int32_t QNDR_lexicon_sz(const QNDR_lexicon *lexicon);  // entries; 0 for NULL
const char *QNDR_lexicon_lexname(const QNDR_lexicon *lexicon);  // QNTP_EMPTY_STRING for NULL
QNDR_lexicon *QNDR_lexicon_next_lexicon(const QNDR_lexicon *lexicon);
void QNDR_lexicon_set_next_lexicon(QNDR_lexicon *lexicon, QNDR_lexicon *next);
void QNDR_lexicon_clear_next_lexicon(QNDR_lexicon *lexicon);

// The image (see the header comment). data_sz is 0 and fill_data writes nothing for NULL.
uint64_t QNDR_lexicon_data_sz(const QNDR_lexicon *lexicon);
uint32_t QNDR_lexicon_desc_sz(const QNDR_lexicon *lexicon);  // the dictionary's pairs + 2
// Writes the pairs / the image; returns the position after them (out for NULL).
uint32_t *QNDR_lexicon_fill_desc(const QNDR_lexicon *lexicon, uint32_t *out);
char *QNDR_lexicon_fill_data(const QNDR_lexicon *lexicon, char *out);

// A result record holding the miss values; NULL when memory runs out.
QNDR_lexicon_search *QNDR_lexicon_search_new(void);
void QNDR_lexicon_search_delete(QNDR_lexicon_search *result);
// Sets the miss values.
void QNDR_lexicon_search_clear(QNDR_lexicon_search *result);

// Value i of one of an image lexicon's arrays (kind_ids, seconds, firsts, lengths).
uint32_t QNDR_lexicon_u32(const char *array, uint32_t i);

// Lists the entries in hash order on the standard output: "%s %d %d\n" with the word, its bucket
// and a running number from 0.
void TEMP_print_lex(const QNDR_lexicon *lexicon);

#ifdef __cplusplus
}
#endif

#endif
