// Word dictionary: the two-way mapping between words and 1-based indices.
//
// Forms: build (words added through an owning chained hash), read (a compact dictionary read from
// a file, or an image form made over a word list inside a voice image with caller-made hash
// nodes), and failed (an image form whose reading stopped at a bad word; what was loaded before it
// can still be searched).
//
// Every index handed out is the word's position times the location multiplier loc (0 counts as
// 1). The voice's dictionaries use 1; an utterance's own dictionaries use -1, so that their words
// get -1, -2, ... and never collide with voice ids.
#ifndef QN_FOUNDATION_QNTP_DICT_H
#define QN_FOUNDATION_QNTP_DICT_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_cdict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hash.h"
#include "foundation/qntp_imagedesc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNTP_DICT_MODE {
  QNTP_DICT_MODE_READ = 0,    // compact dictionary present, or image form
  QNTP_DICT_MODE_BUILD = 1,
  QNTP_DICT_MODE_FAILED = 2,  // failed while reading an image
} QNTP_DICT_MODE;

typedef struct QNTP_dict {
  QNTP_hash *hash;         // build: owning table (value = position); image: over the node block
  char **words;            // entry i - 1 is the word at position i (build and image forms)
  uint32_t mode;           // QNTP_DICT_MODE
  int32_t loc;             // location multiplier; 0 counts as 1
  uint32_t capacity;       // entries of the word table
  uint32_t count;          // words (build and image forms)
  char *image;             // image form: the word list inside the image (not owned)
  uint32_t textsz;         // sum of (word length + 1) over the words
  QNTP_hash_node *nodes;   // image form: the nodes of the non-owning hash
  QNTP_cdict *cdict;       // read form read from a file
} QNTP_dict;

// Capacity: the hint when positive, else 100.
QNTP_dict *QNTP_dict_new_empty(int32_t size_hint);
// Build form only: the word's position times loc (a new word gets count + 1); 0 for length < 1,
// any other form, or when memory runs out.
int32_t QNTP_dict_add_entry(QNTP_dict *dict, const char *word, int32_t len);
// len < 0: up to the NUL. Position times loc; 0 when absent or for NULL.
int32_t QNTP_dict_lookup_word(const QNTP_dict *dict, const char *word, int32_t len);
// The word whose position times loc is index; the empty text when there is none; NULL for NULL.
// The compact form looks up its stored index directly.
const char *QNTP_dict_lookup_index(const QNTP_dict *dict, int32_t index);
uint32_t QNTP_dict_size(const QNTP_dict *dict);
int QNTP_dict_set_loc(QNTP_dict *dict, int32_t loc);
int QNTP_dict_delete(QNTP_dict *dict);

// Image form: the word list as it lies inside a voice image, read in place.
//   u32 word count N; N NUL-terminated words in id order; zero bytes up to a multiple of 4.
// Size 4 + B rounded up to 4, B being the bytes of all words with their terminators. Description
// pairs: (1, 32-bit integers) for the count, (B rounded up, bytes) for the words.
#define QNTP_DICT_IMAGE_MAX_WORD 5000

// 2.
uint32_t QNTP_dict_desc_sz(const QNTP_dict *dict);
// 4 + B rounded up to 4; 0 for NULL.
uint64_t QNTP_dict_data_sz(const QNTP_dict *dict);
// Writes the two description pairs; returns the position after them (out for NULL).
uint32_t *QNTP_dict_fill_desc(const QNTP_dict *dict, uint32_t *out);
// Writes the image in the machine's byte order, padding zeroed; returns the position after the
// padding (out for NULL).
char *QNTP_dict_fill_data(const QNTP_dict *dict, char *out);
// The read-only dictionary over the size bytes of an image, which must outlive it; its words and
// count stay in the image and are never freed by QNTP_dict_delete. The count is checked against
// the bytes before anything is allocated, and every word's terminator before the word is used: a
// word that runs past the image, an empty word, a word longer than QNTP_DICT_IMAGE_MAX_WORD
// bytes or a repeated word stops the reading and leaves the dictionary in the failed mode with
// the words read before it (searchable; its data size then tells the reader how far it got).
// NULL for a NULL image, fewer than 4 bytes, or when memory runs out.
QNTP_dict *QNTP_dict_new_const(const char *image, uint64_t size);

// Stored form: the compact dictionary. The reader checks it (QNTP_cdict_read).
int64_t QNTP_dict_read(FILE *file, QNTP_dict **out, int swap);
// 0 when no compact form can be made (a word longer than 254 bytes).
uint64_t QNTP_dict_write_sz(const QNTP_dict *dict);
// Returns the address after the written form; the buffer unchanged when nothing can be written.
char *QNTP_dict_write(const QNTP_dict *dict, char *buffer, int swap);

// For each index i from 1: "\n", the word, " : ", i.
void QNTP_dict_print(const QNTP_dict *dict, QNTP_dystr *out);
// {"word":1,"other":2}
void QNTP_dict_printl(const QNTP_dict *dict, QNTP_dystr *out);
// The QNTP_dict_print form and a newline on the standard output.
void QNTP_dict_printf(const QNTP_dict *dict);

#ifdef __cplusplus
}
#endif

#endif
