// Voice files: a unit-selection voice image stored in a file of its own or as the payload of a
// "TPOBJ_USELVOICE" object of a voice data base container (the payload starts 4 bytes after the
// offset the container's index gives, past the object's length word). Files are checked, loaded
// by load type (QNDR_VOICE_LOAD_TYPE: the whole image in memory, token data and audio left in
// the file, audio left in the file, or the file mapped read-only), read as the header alone or
// from the cross-platform text form, and saved in the binary form, with or without a leading
// size word, and byte-reversed.
//
// Binary form: the image itself, header first. Headerless binary form: a u32 byte count, then
// that many bytes of a whole image. Text form: decimal numbers and raw byte runs separated by
// white space: the header size S and its pair count (2), the header image as description pairs,
// then the voice data as VOICE_DESC_SZ pairs. A pair is its count and type, then its elements:
// type 0 exactly count raw bytes right after the one white space that follows the type, types 1
// and 3 decimal integers, type 2 floats in exponent form. The headerless text form is one size
// and one pair count followed by the pairs of a whole image.
//
// Everything a file says is checked before it is used: 1036 <= S <= 12000; the header's
// offsets 0 <= VOICE_TDAT_START <= VOICE_TDAT_END <= VOICE_AUDIO_START <= VOICE_AUDIO_END <=
// VOICE_DATA_SZ; and the image, offset + S + VOICE_DATA_SZ, within the file (and within its
// container object). A file of the other byte order prints "Wrong Endian System: Voice will not
// load" and no voice is loaded from it. Messages of the loaders and savers go to the standard
// output, as the voice tools expect; every function accepts NULL and answers with its failure
// value (NULL, 0).
//
// Paths of temporary files: "/tmp/orvanelle_io_XXXXXX" (mkstemp), removed again after use.
#ifndef QN_VOICEIMAGE_QNDR_VOICE_FILE_H
#define QN_VOICEIMAGE_QNDR_VOICE_FILE_H

#include <stdint.h>

#include "voice/qndr_voice.h"
#include "voice/qndr_voice_header.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_VOICE_TMP_TEMPLATE "/tmp/orvanelle_io_XXXXXX"
#define QNDR_VOICE_HEADER_MIN_SZ 1036
// Voice data below this many bytes is written through a mapped temporary file when saved.
#define QNDR_VOICE_SAVE_MAP_LIMIT 536870913ULL

// QNDR_check_voice results.
typedef enum QNDR_VOICE_CHECK {
  QNDR_VOICE_CHECK_NO_FILE = 0,       // cannot be opened
  QNDR_VOICE_CHECK_BINARY = 1,        // binary of the current LOAD_VERSION "2.3"
  QNDR_VOICE_CHECK_TEXT = 2,          // text form of "2.3"
  QNDR_VOICE_CHECK_BINARY_OTHER = 3,  // binary of another LOAD_VERSION
  QNDR_VOICE_CHECK_TEXT_OTHER = 4,    // text form of another version
  QNDR_VOICE_CHECK_NOT_VOICE = 5,
} QNDR_VOICE_CHECK;

// What the file holds at the offset (QNDR_VOICE_CHECK).
int32_t QNDR_check_voice_offset(const char *path, int64_t offset);
int32_t QNDR_check_voice(const char *path);
// 1 when the file's first u32 lies in 0 to 12000 (native byte order), else 0.
int32_t QNDR_check_voice_endianess(const char *path);

// Load type 0 (map 0) or 3 (map 1) of the binary image at the offset. An image that cannot be
// mapped (one that does not start on a 4-byte boundary of the file, whose parts could not be read
// in place, or a mapping the system refuses) is read as load type 2 instead, after the same
// checks: all but its unit audio in memory, the audio read from the file as it is needed.
QNDR_voice *QNDR_load_voice_offset(const char *path, int64_t offset, int32_t map);
QNDR_voice *QNDR_load_voice(const char *path);
QNDR_voice *QNDR_load_voicef(const char *path);
// Load type 1 (audio_only 0: token vectors and audio stay in the file) or 2 (audio_only 1).
QNDR_voice *QNDR_load_voice_emb_offset(const char *path, int32_t audio_only, int64_t offset);
QNDR_voice *QNDR_load_voice_emb(const char *path, int32_t audio_only);
QNDR_voice *QNDR_load_voicef_emb(const char *path, int32_t audio_only);
// The voice of the first "TPOBJ_USELVOICE" object of the container whose name contains the
// pattern ("" or NULL: the first one), under load types 0 to 3; NULL for load type 4.
QNDR_voice *QNDR_load_tpdb_voicef_pattern(const char *path, int32_t load_type,
                                          const char *pattern);
QNDR_voice *QNDR_load_tpdb_voicef(const char *path, int32_t load_type);

// The header of a binary image (owning its bytes). A file of the other byte order prints the
// message and still gives the header, whose texts read the same.
QNDR_voice_header *QNDR_load_voice_header_offset(const char *path, int64_t offset);
QNDR_voice_header *QNDR_load_voice_header(const char *path);
QNDR_voice_header *QNDR_load_tpdb_voice_header(const char *path);

// The text forms.
QNDR_voice *QNDR_load_voice_xplatform(const char *path);
QNDR_voice *QNDR_load_voicef_xplatform(const char *path);
QNDR_voice *QNDR_load_voice_xplatform_headerless(const char *path);
QNDR_voice_header *QNDR_load_voice_header_xplatform(const char *path);
// A u32 byte count, then a whole image.
QNDR_voice *QNDR_load_voice_headerless(const char *path);

// The binary voice file. A voice being built gets LOAD_VERSION "2.3" and its layout values
// first; any other voice is written as its image lies. A voice whose token data or audio stay
// in its file is refused with "Voice data left in the voice file: cannot save\n". 1 or 0.
int QNDR_save_voice(QNDR_voice *voice, const char *path);
// The header image alone.
int QNDR_save_voice_header(const QNDR_voice_header *header, const char *path);
// A u32 byte count and the whole image, header and data (what QNDR_load_voice_headerless reads).
int QNDR_save_voice_headerless(QNDR_voice *voice, const char *path);
// The binary voice file with every multi-byte number reversed, element by element along the
// description pairs of the header and of the image's own layout.
int QNDR_save_voice_reverse_endian(QNDR_voice *voice, const char *path);

#ifdef __cplusplus
}
#endif

#endif
