/*
 * Turns a voice image held in memory into a QNDR_voice, and measures, describes and writes a voice
 * as such an image again. Reading starts in QNDR_voice_new_const_emb_offset, which checks the
 * header and hands a Reader to read_parts; the parts follow one another without an index, so each
 * must be consumed exactly before the next can be found. Large arrays are used where they lie in
 * the image, and token vectors and unit audio may stay in the file. On the writing side measure,
 * describe and fill walk the same part order, so a change to one part has to reach the reader and
 * all three. The Layout, derived from the LOAD_VERSION, decides how long the raw prosody is and
 * whether an audio library follows.
 */
#include "voiceimage/qndr_voice_image.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_library.h"
#include "audio/qndr_track.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_storedio.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitaudio/qndr_unitaudio_parts.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_unitsel_parts.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_error.h"
#include "voice/qndr_image_internal.h"
#include "voice/qndr_lexmgr.h"
#include "voice/qndr_ltsmgr.h"
#include "voice/qndr_voice_aphone.h"
#include "voiceimage/qndr_voice_image_internal.h"

namespace {

// fill writes all 8 bytes, but the reader compares just the first 6, so the two trailing zeros
// play no part in recognising the block.
const char kFdictMagic[8] = {'M', 'V', 'C', '0', '0', '1', '\0', '\0'};
const uint64_t kRawProsBytes = 4 * QNDR_VOICE_RAW_PROS_VALUES;  // 544
const uint64_t kOldRawProsBytes = 180;                           // 45 floats below 2.25
// The struct is the file's record format: describe counts it as 18 words of 4 bytes, so a new
// field would change both the image and that number.
const uint64_t kPhoneRecBytes = sizeof(QNDR_voice_phone_rec);    // 72
const int32_t kStressToneHint = 12;

const char kLexOverrun[] = "Lexicons: Voice data overrun\n";
const char kLtsOverrun[] = "LTS: Voice data overrun\n";
const char kDictOverrun[] = "Dict: Voice data overrun\n";
const char kPhonesOverrun[] = "Phones: Voice data overrun\n";
const char kAphoneOverrun[] = "Aphone: Voice data overrun\n";
const char kRawProsOverrun[] = "RawPros: Voice data overrun\n";
const char kFeatmgrBroken[] = "featmgr: Incompatible feature architecture\n";
const char kCfmgrBroken[] = "Cfmgr: Broken cost architecture\n";
const char kTokensOverrun[] = "Tokens: Voice data overrun\n";
const char kAudmgrOverrun[] = "Audmgr: Voice data overrun\n";
const char kAudmgrBroken[] = "Audmgr: could not be created\n";
const char kAudioLibOverrun[] = "AudioLib: Voice data overrun\n";
const char kNotAllRead[] = "IO: Not all bytes read\n";

using qn::voiceimage::Layout;

// ---- reading ---------------------------------------------------------------------------------

// The voice data as the reader walks it: the piece in hand with the bytes it has left, and the
// running count of voice-data bytes consumed, which may never pass the expected data size.
struct Reader {
  QNDR_voice *v;
  const char *at;      // current position in the piece in hand
  uint64_t left;       // bytes of that piece from `at` on
  uint64_t expected;   // E, the voice data size the image claims
  uint64_t image_pos;  // position of `at` within the whole image, header included

  // The bytes a part reader may look at: what is left of both the piece and the data.
  uint64_t avail() const {
    // Cannot wrap below zero, since take and skip_in_file both refuse to move bytes_read past
    // expected.
    uint64_t rest = expected - static_cast<uint64_t>(v->bytes_read);
    return left < rest ? left : rest;
  }
  // Consumes a part of sz bytes; false, with the part's message and the error flag, when it
  // does not fit.
  bool take(uint64_t sz, const char *overrun) {
    // The test comes before any change, so a part that does not fit leaves the position where it
    // was.
    if (sz > avail()) {
      fail(overrun);
      return false;
    }
    // The counters move together but start apart: after a 1036-byte header and a first part of 100
    // bytes, image_pos is 1136 and bytes_read is 100.
    at += sz;
    left -= sz;
    image_pos += sz;
    v->bytes_read += static_cast<int64_t>(sz);
    return true;
  }
  // Marks the voice as failed and logs the line, but stops nothing by itself; the part readers
  // return false so that read_parts ends the walk.
  void fail(const char *line) {
    v->error = 1;
    QNDR_error_log(v->errbuf, line);
  }
  // Moves on to another piece that continues the image at position pos.
  void switch_to(const char *piece, uint64_t size, uint64_t pos) {
    // bytes_read stays as it is, because skip_in_file has counted the bytes between the pieces. A
    // null piece gets no bytes whatever its size says, so the next non-empty part fails cleanly.
    at = piece;
    left = piece ? size : 0;
    image_pos = pos;
  }
  // The bytes between parts that the reader skips without reading (the token vectors or the
  // audio that stay in the file) count as read.
  bool skip_in_file(uint64_t sz, const char *overrun) {
    // Checked against the data size alone, since the skipped bytes are not in the piece in hand.
    // The position is not moved either; switch_to sets it afterwards.
    if (sz > expected - static_cast<uint64_t>(v->bytes_read)) {
      fail(overrun);
      return false;
    }
    v->bytes_read += static_cast<int64_t>(sz);
    return true;
  }
  // Reads the k-th 32-bit word from the current position without a bounds check, so callers test
  // avail() first.
  uint32_t word(uint64_t k) const { return qn::io::get_u32(at + 4 * k, 0); }
};

// A dictionary that cannot be parsed returns false without a message, while a failing take logs
// its own. Callers therefore log only when the error flag is still clear, which keeps one failure
// to one line.
bool read_dict(Reader &r, QNTP_dict **out) {
  qn::voice::ImageCursor c(r.at, r.avail());
  *out = c.dict();
  // The cursor's position after parsing is the size of the dictionary, and that is what the reader
  // consumes.
  return *out && r.take(c.at, kDictOverrun);
}

bool read_dicts(Reader &r) {
  QNDR_voice *v = r.v;
  // Image order; voice_dicts lists the same seven for writing and has to stay in step.
  QNTP_dict **dicts[] = {&v->wdict, &v->sdict, &v->pdict, &v->xdict, &v->adict, &v->mdict, &v->odict};
  for (QNTP_dict **d : dicts)
    if (!read_dict(r, d)) {
      if (!v->error) r.fail(kDictOverrun);
      return false;
    }
  return true;
}

// Older images have no feature dictionary block: it is there when its first 6 bytes say so.
bool read_feature_dicts(Reader &r) {
  QNDR_voice *v = r.v;
  // Without the magic nothing is consumed, and the same bytes are then read as the start of the
  // phone table.
  if (r.avail() < 6 || memcmp(r.at, kFdictMagic, 6) != 0) return true;
  if (r.avail() < 12) {
    r.fail(kDictOverrun);
    return false;
  }
  // Word 2 follows the 8 magic bytes. The bound below ties the count to the bytes present before
  // anything is allocated: with 112 bytes available, 100 remain after the 12-byte heading and at
  // most 25 dictionaries are accepted.
  uint32_t n = r.word(2);
  // Every dictionary image takes at least its count word.
  if (static_cast<uint64_t>(n) * 4 > r.avail() - 12 || n > INT32_MAX / 2) {
    r.fail(kDictOverrun);
    return false;
  }
  // Cannot fail, as 12 bytes were found available above, so the result is not looked at.
  r.take(12, kDictOverrun);
  // An empty block still asks for one entry, so a null result can only mean that the allocation
  // failed.
  v->fdicts = static_cast<QNTP_dict **>(QNTP_malloc(sizeof(QNTP_dict *) * (n ? n : 1)));
  if (!v->fdicts) {
    r.fail(kDictOverrun);
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_dict *d = nullptr;
    if (!read_dict(r, &d)) {
      if (!v->error) r.fail(kDictOverrun);
      return false;
    }
    // The count grows only after an entry has been read, so if a later one fails it still matches
    // the entries filled in.
    v->fdicts[v->no_fdicts++] = d;
  }
  return true;
}

// Reads a heading of three counts and the phone records after it, which stay in the image.
bool read_phones(Reader &r) {
  QNDR_voice *v = r.v;
  if (r.avail() < 12) {
    r.fail(kPhonesOverrun);
    return false;
  }
  uint32_t p = r.word(0), real = r.word(1), archi = r.word(2);
  // Computed in 64 bits, so a huge count cannot wrap to a small size. 50 phones take 12 + 72 x 50
  // = 3612 bytes. The unit type limit below allows at most 65534 real phones, as 65535 x 65535
  // still fits in 32 bits and 65536 x 65536 does not.
  uint64_t sz = 12 + kPhoneRecBytes * p;
  // Real phones and archiphones make up the phones; the unit types are counted from the real
  // ones, (R + 1) x C of them, which must stay within 32 bits.
  if (sz > r.avail() || static_cast<uint64_t>(real) + archi != p ||
      (static_cast<uint64_t>(real) + 1) * (static_cast<uint64_t>(real) + 1) > UINT32_MAX) {
    r.fail(kPhonesOverrun);
    return false;
  }
  v->no_phones = p;
  v->no_rphones = real;
  v->no_aphones = archi;
  // Points into the image rather than at a copy, so the image has to outlive the voice's use of
  // its phones.
  v->phones = p ? reinterpret_cast<QNDR_voice_phone_rec *>(const_cast<char *>(r.at + 12)) : nullptr;
  v->phones_room = static_cast<int32_t>(p);
  return r.take(sz, kPhonesOverrun);
}

bool read_aphones(Reader &r) {
  QNDR_voice *v = r.v;
  // The constructor is given the bytes left as its limit; the size consumed is then asked of the
  // voice, so the result has to be stored in it first.
  v->aphones = QNDR_voice_aphone_new_const(v, r.at, r.avail());
  if (!v->aphones) {
    r.fail(kAphoneOverrun);
    return false;
  }
  return r.take(QNDR_voice_aphone_data_sz(v), kAphoneOverrun);
}

// The block carries no length of its own. Its size comes from the layout: 180 bytes for older
// voices, otherwise 544.
bool read_raw_pros(Reader &r, const Layout &layout) {
  QNDR_voice *v = r.v;
  uint64_t sz = layout.raw_pros_bytes;
  if (sz > r.avail()) {
    r.fail(kRawProsOverrun);
    return false;
  }
  if (sz < kRawProsBytes) {
    // An older block: the values it lacks read as zero.
    v->raw_pros = static_cast<float *>(QNTP_malloc(kRawProsBytes));
    if (!v->raw_pros) {
      r.fail(kRawProsOverrun);
      return false;
    }
    // Fills the first 45 of the 136 floats; the other 91 depend on QNTP_malloc returning zeroed
    // memory.
    memcpy(v->raw_pros, r.at, sz);
    // Tells this private copy from the usual case, where raw_pros points into the image and must
    // not be freed on its own.
    v->raw_pros_owned = 1;
  } else {
    v->raw_pros = reinterpret_cast<float *>(const_cast<char *>(r.at));
  }
  return r.take(sz, kRawProsOverrun);
}

bool read_featmgr(Reader &r) {
  QNDR_voice *v = r.v;
  uint64_t used = 0;
  // The constructor reports through used how many bytes it parsed, and that count moves the reader
  // on.
  v->featmgr = QNDR_featmgr_new_const(v, r.at, r.avail(), &used);
  if (!v->featmgr) {
    r.fail(kFeatmgrBroken);
    return false;
  }
  QNDR_voice_finalise_features(v);
  return r.take(used, kFeatmgrBroken);
}

bool read_cfmgr(Reader &r) {
  QNDR_voice *v = r.v;
  uint64_t used = 0;
  // Also measured by its constructor; the cost functions are finalised only once those bytes are
  // known to fit the data.
  v->cfmgr = QNDR_cfmgr_new_const(v, r.at, r.avail(), &used);
  if (!v->cfmgr) {
    r.fail(kCfmgrBroken);
    return false;
  }
  if (!r.take(used, kCfmgrBroken)) return false;
  QNDR_voice_finalise_cfs(v);
  return true;
}

// Every type's tokens must lie within the K tokens, and a redirect must name a type.
bool tokens_consistent(const QNDR_voice *v) {
  // A type with tokens needs its whole range inside tk_total. A type without any may hold a
  // negative first, which redirects to type -first: among 200 types, -40 names type 40 and -200 is
  // refused. Zero or a positive first with no tokens is accepted as an empty type. The 64-bit
  // first makes the negation valid even for the smallest 32-bit value.
  for (uint32_t t = 0; t < v->no_types; ++t) {
    int64_t first = v->tk_first[t];
    uint64_t count = v->tk_count[t];
    if (count > 0 && (first < 0 || static_cast<uint64_t>(first) + count > v->tk_total)) return false;
    if (count == 0 && first < 0 && -first >= static_cast<int64_t>(v->no_types)) return false;
  }
  return true;
}

// Tells the part readers where the image continues when some of it is left in the file. The reader
// compares these values, supplied by the caller, with what the parts themselves say before it
// trusts a jump.
struct Pieces {
  uint64_t tdat_start;  // image offset of the token vectors
  const char *after_tdat;
  uint64_t after_tdat_sz;
  const char *after_audio;
  uint64_t after_audio_sz;
  int32_t tdat_in_file, audio_in_file;
  uint64_t tdat_len, audio_len;
  // Where the image starts in its file; added to an image offset it gives a file offset.
  int64_t offset;
};

// Reads the type and token counts, the two arrays indexed by unit type, the token vectors and the
// optional per-type statistics. The feature manager must have been read already, because it gives
// the number of values per token.
bool read_tokens(Reader &r, const Pieces &p) {
  QNDR_voice *v = r.v;
  if (r.avail() < 12) {
    r.fail(kTokensOverrun);
    return false;
  }
  uint32_t types = r.word(0), total = r.word(1), stats = r.word(2);
  int32_t w = QNDR_featmgr_width(v);
  // Two 32-bit arrays follow the three counts, so 500 types take 12 + 4000 = 4012 bytes.
  uint64_t arrays = 12 + 8 * static_cast<uint64_t>(types);
  // Each token has one 32-bit value per feature column; a width that is not positive counts as no
  // values.
  uint64_t vectors = 4 * static_cast<uint64_t>(total) * static_cast<uint64_t>(w > 0 ? w : 0);
  // The arrays are indexed by the voice's unit types: the image must have exactly those.
  if (types != v->no_types || arrays > r.avail() || total > INT32_MAX) {
    r.fail(kTokensOverrun);
    return false;
  }
  // Stored before they are checked because tokens_consistent reads them through the voice; if the
  // check fails they are cleared again so that no bad index stays reachable.
  v->tk_first = reinterpret_cast<int32_t *>(const_cast<char *>(r.at + 12));
  v->tk_count = reinterpret_cast<uint32_t *>(const_cast<char *>(r.at + 12 + 4 * static_cast<uint64_t>(types)));
  v->tk_total = total;
  v->stats_present = stats;
  if (!tokens_consistent(v)) {
    v->tk_first = nullptr;
    v->tk_count = nullptr;
    r.fail(kTokensOverrun);
    return false;
  }
  if (!r.take(arrays, kTokensOverrun)) return false;
  if (p.tdat_in_file) {
    // The piece in hand ends where the token vectors begin; they are read from the file.
    if (r.image_pos != p.tdat_start || r.left != 0 || p.tdat_len != vectors ||
        !r.skip_in_file(vectors, kTokensOverrun)) {
      if (!v->error) r.fail(kTokensOverrun);
      return false;
    }
    v->tdat_in_file = 1;
    // An image at file offset 4096 whose vectors start at image offset 50000 has them at 54096 in
    // the file.
    v->tdat_offset = p.offset + static_cast<int64_t>(p.tdat_start);
    // Reading goes on in the piece after the vectors, at the image position it would have had if
    // they had been read.
    r.switch_to(p.after_tdat, p.after_tdat_sz, p.tdat_start + vectors);
  } else {
    v->tk_vectors = total && w > 0 ? reinterpret_cast<int32_t *>(const_cast<char *>(r.at)) : nullptr;
    if (!r.take(vectors, kTokensOverrun)) return false;
  }
  // The statistics follow the vectors in the image, so when those stay in the file this reads from
  // the piece after them.
  if (stats) {
    uint64_t sz = 4 * static_cast<uint64_t>(QNDR_VOICE_TYPE_STATS) * types;
    v->stats = reinterpret_cast<float *>(const_cast<char *>(r.at));
    if (!r.take(sz, kTokensOverrun)) {
      v->stats = nullptr;
      return false;
    }
  }
  QNDR_voice_finalise_tdat(v);
  return true;
}

// An absent store is one 0 word: the voice then has no unit audio, which is no error.
bool read_store(Reader &r, const Pieces &p) {
  QNDR_voice *v = r.v;
  if (r.avail() < 4) {
    r.fail(kAudmgrOverrun);
    return false;
  }
  if (r.word(0) == 0) {
    if (!r.take(4, kAudmgrOverrun)) return false;
    if (!p.audio_in_file) return true;
    // A load that leaves the audio in the file cut the image at the store's audio, which for
    // an absent store is right after its 0 word and holds no bytes: the rest of the image is
    // the piece after it.
    if (r.left != 0 || p.audio_len != 0) {
      r.fail(kAudmgrOverrun);
      return false;
    }
    // No audio was skipped, so the image position carries over unchanged.
    r.switch_to(p.after_audio, p.after_audio_sz, r.image_pos);
    return true;
  }
  if (p.audio_in_file) {
    // The audio lies at the end of the piece in hand, after the store's arrays.
    v->audio_in_file = 1;
    // The piece in hand stops where the audio begins, so its end gives the audio's image offset:
    // position 60000 with 2000 bytes left, in an image at file offset 4096, gives 66096.
    v->audio_offset = p.offset + static_cast<int64_t>(r.image_pos + r.left);
  }
  v->audmgr = QNDR_audmgr_new_const_sz(v, r.at, r.avail(), p.after_audio, p.after_audio_sz);
  if (!v->audmgr) {
    r.fail(kAudmgrBroken);
    return false;
  }
  // Both offsets count from the start of the store. With audio_at 2000 and dict_at 502000 the
  // audio is 500000 bytes long: the piece must have exactly 2000 bytes left, which are taken,
  // 500000 are skipped, and the dictionary is read from the piece after the audio.
  uint64_t audio_at = 0, dict_at = 0;
  uint64_t sz = QNDR_audmgr_data_sz(v->audmgr, &audio_at, &dict_at);
  if (!p.audio_in_file) return r.take(sz, kAudmgrOverrun);
  // The pieces must fall where the store has its audio: the piece in hand ends at the audio and
  // the piece after the audio starts with the store's dictionary.
  uint64_t audio_len = dict_at - audio_at;
  if (r.left != audio_at || p.audio_len != audio_len || !r.take(audio_at, kAudmgrOverrun) ||
      !r.skip_in_file(audio_len, kAudmgrOverrun)) {
    // A mismatch of lengths logs nothing itself, whereas take and skip_in_file do.
    if (!v->error) r.fail(kAudmgrOverrun);
    return false;
  }
  // take has already moved image_pos over the arrays, so only the audio length is added.
  r.switch_to(p.after_audio, p.after_audio_sz, r.image_pos + audio_len);
  return r.take(QNDR_audmgr_sz_postaudio(v->audmgr), kAudmgrOverrun);
}

// Layouts without a library leave the reader untouched and give the voice a new empty one, so
// later code finds a library in either case.
bool read_library(Reader &r, const Layout &layout) {
  QNDR_voice *v = r.v;
  if (!layout.library) {
    v->abuf_library = QNDR_abuf_library_new();
    return true;
  }
  v->abuf_library = QNDR_abuf_library_new_const(r.at, r.avail());
  if (!v->abuf_library) {
    r.fail(kAudioLibOverrun);
    return false;
  }
  return r.take(QNDR_abuf_library_data_sz(v->abuf_library), kAudioLibOverrun);
}

// Reads the parts strictly in image order and stops at the first failure, leaving the later parts
// unset. Each manager is stored in the voice before its size is consumed, so it stays attached
// even when that size does not fit.
void read_parts(Reader &r, const Layout &layout, const Pieces &p) {
  QNDR_voice *v = r.v;
  v->lexmgr = QNDR_lexmgr_new_const(r.at, r.avail());
  if (!v->lexmgr) return r.fail(kLexOverrun);
  if (!r.take(QNDR_lexmgr_data_sz(v->lexmgr), kLexOverrun)) return;
  v->ltsmgr = QNDR_ltsmgr_new_const(r.at, r.avail());
  if (!v->ltsmgr) return r.fail(kLtsOverrun);
  if (!r.take(QNDR_ltsmgr_data_sz(v->ltsmgr), kLtsOverrun)) return;
  if (!read_dicts(r) || !read_feature_dicts(r) || !read_phones(r) || !read_aphones(r)) return;
  if (!read_raw_pros(r, layout)) return;
  QNDR_voice_finalise_model(v);
  // The order matters beyond the layout: read_tokens compares the image's type count with
  // v->no_types and asks the feature manager for its width, so both must be settled before it
  // runs.
  if (!read_featmgr(r) || !read_cfmgr(r) || !read_tokens(r, p) || !read_store(r, p) ||
      !read_library(r, layout))
    return;
  // Bytes left over are only logged. The error flag stays clear, as every part was read.
  if (static_cast<uint64_t>(v->bytes_read) != r.expected) QNDR_error_log(v->errbuf, kNotAllRead);
}

// This dictionary is not stored in the image but made from the phone set's tone names, in code
// order starting at 1. A voice that already has one keeps it.
void build_stress_tone_dict(QNDR_voice *v) {
  if (v->stdict) return;
  v->stdict = QNTP_dict_new_empty(kStressToneHint);
  QNTP_dict_set_loc(v->stdict, 1);
  for (int32_t code = 1; code <= QNTP_PHONESET_NR_TONES; ++code) {
    const char *name = QNTP_ipa_stress_tone_name(code);
    QNTP_dict_add_entry(v->stdict, name, QNTP_strlen(name));
  }
}

// ---- writing ---------------------------------------------------------------------------------

// Parts a voice lacks are written as the empty ones their owners read back: an empty feature
// manager, cost-function manager, dictionary or audio library. The empty objects live as long
// as the writing.
struct Empties {
  QNDR_featmgr *featmgr = nullptr;
  QNDR_cfmgr *cfmgr = nullptr;
  QNDR_abuf_library *library = nullptr;
  QNTP_dict *dict = nullptr;
  bool made = true;
  explicit Empties(const QNDR_voice *v) {
    // Each object is assigned before made is combined, so one failure does not stop the others
    // from being created, and made ends up true only if all of them exist.
    if (!v->featmgr) made = (featmgr = QNDR_featmgr_new(0)) != nullptr;
    if (!v->cfmgr) made = (cfmgr = QNDR_cfmgr_new(1, 1, 0)) != nullptr && made;
    if (!v->abuf_library) made = (library = QNDR_abuf_library_new()) != nullptr && made;
    // Made in every case, since any of the seven dictionaries or the feature dictionaries may be
    // missing.
    made = (dict = QNTP_dict_new_empty(1)) != nullptr && made;
  }
  ~Empties() {
    QNDR_featmgr_delete(featmgr);
    QNDR_cfmgr_delete(cfmgr);
    QNDR_abuf_library_delete(library);
    QNTP_dict_delete(dict);
  }
  bool ok() const { return made; }
  // A copy would delete the same objects a second time.
  Empties(const Empties &) = delete;
  Empties &operator=(const Empties &) = delete;
};

// Measuring, describing and filling all choose their part through these helpers; one that looked
// at the voice directly would disagree about the size of a missing part.
const QNDR_featmgr *featmgr_of(const QNDR_voice *v, const Empties &e) {
  return v->featmgr ? v->featmgr : e.featmgr;
}
const QNDR_cfmgr *cfmgr_of(const QNDR_voice *v, const Empties &e) {
  return v->cfmgr ? v->cfmgr : e.cfmgr;
}
const QNDR_abuf_library *library_of(const QNDR_voice *v, const Empties &e) {
  return v->abuf_library ? v->abuf_library : e.library;
}
const QNTP_dict *dict_of(const QNTP_dict *d, const Empties &e) { return d ? d : e.dict; }

// The seven dictionaries in image order.
void voice_dicts(const QNDR_voice *v, const QNTP_dict *out[7]) {
  // The same order as in read_dicts; entries may be null and are replaced through dict_of.
  const QNTP_dict *d[7] = {v->wdict, v->sdict, v->pdict, v->xdict, v->adict, v->mdict, v->odict};
  memcpy(out, d, sizeof d);
}

// Sizes of the parts in image order, with the offsets of the token vectors and the audio.
struct Sizes {
  // Counted from the start of the voice data, whereas the offsets in Pieces include the header.
  uint64_t total = 0;
  uint64_t tdat_start = 0, tdat_end = 0, audio_start = 0, audio_end = 0;
};

// The number of 32-bit values in the token vectors: 5000 tokens of width 20 give 100000 values, or
// 400000 bytes.
uint64_t token_values(const QNDR_voice *v) {
  int32_t w = QNDR_featmgr_width(v);
  return static_cast<uint64_t>(v->tk_total) * static_cast<uint64_t>(w > 0 ? w : 0);
}

// Adds up the part sizes without writing anything. The total has to equal what fill writes byte
// for byte, because it is the size a buffer for fill must have.
Sizes measure(const QNDR_voice *v, const Layout &layout, const Empties &e) {
  Sizes s;
  uint64_t n = QNDR_lexmgr_data_sz(v->lexmgr) + QNDR_ltsmgr_data_sz(v->ltsmgr);
  const QNTP_dict *d[7];
  voice_dicts(v, d);
  for (const QNTP_dict *x : d) n += QNTP_dict_data_sz(dict_of(x, e));
  // 8 magic bytes and a count, included even when there are no feature dictionaries, although the
  // reader accepts an image without the block.
  n += 12;
  for (int32_t i = 0; i < v->no_fdicts; ++i) n += QNTP_dict_data_sz(dict_of(v->fdicts[i], e));
  n += 12 + kPhoneRecBytes * v->no_phones;
  n += QNDR_voice_aphone_data_sz(v);
  n += layout.raw_pros_bytes;
  n += QNDR_featmgr_data_sz(featmgr_of(v, e));
  n += QNDR_cfmgr_data_sz(cfmgr_of(v, e));
  uint64_t o = n;
  // With 10000 bytes before this part and 500 types, the vectors start at 10000 + 12 + 4000 =
  // 14012; 100000 values then end at 414012.
  s.tdat_start = o + 12 + 8 * static_cast<uint64_t>(v->no_types);
  s.tdat_end = s.tdat_start + 4 * token_values(v);
  n = s.tdat_end;
  if (v->stats_present) n += 4 * static_cast<uint64_t>(QNDR_VOICE_TYPE_STATS) * v->no_types;
  uint64_t audio_at = 4, dict_at = 4;
  uint64_t store = QNDR_audmgr_data_sz(v->audmgr, &audio_at, &dict_at);
  // An absent store is a single 0 word, so the audio range is empty and lies right after it, which
  // is where read_store expects the cut.
  if (!v->audmgr) audio_at = dict_at = store;
  s.audio_start = n + audio_at;
  // The audio ends where the store's dictionary begins.
  s.audio_end = n + dict_at;
  n += store;
  if (layout.library) n += QNDR_abuf_library_data_sz(library_of(v, e));
  s.total = n;
  return s;
}

// One part's description pairs appended to the list: at most its pair count is written.
template <typename T, typename Fill>
void append_desc(std::vector<uint32_t> &pairs, uint32_t n, const T *obj, Fill fill) {
  size_t at = pairs.size();
  // Makes room for the announced number of pairs, lets the part write them, then trims to the end
  // it returns. A fill function must never write more than its announced count, as the vector does
  // not grow while it runs.
  pairs.resize(at + 2 * static_cast<size_t>(n));
  uint32_t *end = fill(obj, pairs.data() + at);
  pairs.resize(static_cast<size_t>(end - pairs.data()));
}

void add_pair(std::vector<uint32_t> &pairs, uint64_t count, uint32_t type) {
  pairs.push_back(static_cast<uint32_t>(count));
  pairs.push_back(type);
}

// Lists the image as runs of equal elements in the order fill writes them. The byte-reversed and
// text forms follow these pairs, so a wrong type or count would corrupt everything after it there.
std::vector<uint32_t> describe(const QNDR_voice *v, const Layout &layout, const Empties &e) {
  std::vector<uint32_t> p;
  append_desc(p, QNDR_lexmgr_desc_sz(v->lexmgr), v->lexmgr, QNDR_lexmgr_fill_desc);
  append_desc(p, QNDR_ltsmgr_desc_sz(v->ltsmgr), v->ltsmgr, QNDR_ltsmgr_fill_desc);
  const QNTP_dict *d[7];
  voice_dicts(v, d);
  for (const QNTP_dict *x : d)
    append_desc(p, QNTP_dict_desc_sz(dict_of(x, e)), dict_of(x, e), QNTP_dict_fill_desc);
  // The magic is described as bytes so that reversing the byte order leaves it readable; its count
  // is a separate number.
  add_pair(p, 8, QNTP_IMAGEDESC_BYTES);
  add_pair(p, 1, QNTP_IMAGEDESC_INT32);
  for (int32_t i = 0; i < v->no_fdicts; ++i) {
    const QNTP_dict *x = dict_of(v->fdicts[i], e);
    append_desc(p, QNTP_dict_desc_sz(x), x, QNTP_dict_fill_desc);
  }
  // The three counts and the records form one run of words: 50 phones give 903 words, the same
  // 3612 bytes that read_phones expects.
  add_pair(p, 18 * static_cast<uint64_t>(v->no_phones) + 3, QNTP_IMAGEDESC_INT32);
  append_desc(p, QNDR_voice_aphone_desc_sz(v), v, QNDR_voice_aphone_fill_desc);
  add_pair(p, layout.raw_pros_bytes / 4, QNTP_IMAGEDESC_FLOAT);
  append_desc(p, QNDR_featmgr_desc_sz(featmgr_of(v, e)), featmgr_of(v, e), QNDR_featmgr_fill_desc);
  append_desc(p, QNDR_cfmgr_desc_sz(cfmgr_of(v, e)), cfmgr_of(v, e), QNDR_cfmgr_fill_desc);
  // Counts, both arrays and the vectors are one run too: 500 types and 100000 values give 101003.
  add_pair(p, 2 * static_cast<uint64_t>(v->no_types) + 3 + token_values(v), QNTP_IMAGEDESC_INT32);
  // Written with a count of 0 when there are no statistics, so the number of pairs does not depend
  // on them.
  add_pair(p, v->stats_present ? static_cast<uint64_t>(QNDR_VOICE_TYPE_STATS) * v->no_types : 0,
           QNTP_IMAGEDESC_FLOAT);
  append_desc(p, QNDR_audmgr_desc_sz(v->audmgr), v->audmgr, QNDR_audmgr_fill_desc);
  if (layout.library)
    append_desc(p, QNDR_abuf_library_desc_sz(library_of(v, e)), library_of(v, e),
                QNDR_abuf_library_fill_desc);
  return p;
}

// With nothing to copy, memcpy is not called, so words may then be null.
char *put_words(char *out, const void *words, uint64_t n) {
  if (n) memcpy(out, words, static_cast<size_t>(4 * n));
  return out + 4 * n;
}

// Writes the voice data in image order and returns its end. The buffer must have the size measure
// gives for the same layout and the same Empties.
char *fill(const QNDR_voice *v, const Layout &layout, const Empties &e, char *out) {
  out = QNDR_lexmgr_fill_data(v->lexmgr, out);
  out = QNDR_ltsmgr_fill_data(v->ltsmgr, out);
  const QNTP_dict *d[7];
  voice_dicts(v, d);
  for (const QNTP_dict *x : d) out = QNTP_dict_fill_data(dict_of(x, e), out);
  memcpy(out, kFdictMagic, 8);
  out = qn::io::put_u32(out + 8, static_cast<uint32_t>(v->no_fdicts), 0);
  for (int32_t i = 0; i < v->no_fdicts; ++i) out = QNTP_dict_fill_data(dict_of(v->fdicts[i], e), out);
  out = qn::io::put_u32(out, v->no_phones, 0);
  out = qn::io::put_u32(out, v->no_rphones, 0);
  out = qn::io::put_u32(out, v->no_aphones, 0);
  if (v->no_phones) memcpy(out, v->phones, static_cast<size_t>(kPhoneRecBytes * v->no_phones));
  out += kPhoneRecBytes * v->no_phones;
  out = QNDR_voice_aphone_fill_data(v, out);
  // Copies only as much as the layout holds, so an older voice gets its 180 bytes back out of the
  // 544 in memory. Where an array is missing, here and below, out still moves past its space and
  // the bytes keep what the buffer held, so the buffer has to come zeroed for them to read as
  // empty.
  if (v->raw_pros) memcpy(out, v->raw_pros, static_cast<size_t>(layout.raw_pros_bytes));
  out += layout.raw_pros_bytes;
  out = QNDR_featmgr_fill_data(featmgr_of(v, e), out);
  out = QNDR_cfmgr_fill_data(cfmgr_of(v, e), out);
  out = qn::io::put_u32(out, v->no_types, 0);
  out = qn::io::put_u32(out, v->tk_total, 0);
  out = qn::io::put_u32(out, v->stats_present, 0);
  // A voice whose model was never finalised has no arrays: its types read as empty.
  if (v->tk_first) put_words(out, v->tk_first, v->no_types);
  out += 4 * static_cast<uint64_t>(v->no_types);
  if (v->tk_count) put_words(out, v->tk_count, v->no_types);
  out += 4 * static_cast<uint64_t>(v->no_types);
  if (v->tk_vectors) put_words(out, v->tk_vectors, token_values(v));
  out += 4 * token_values(v);
  if (v->stats_present) {
    uint64_t n = static_cast<uint64_t>(QNDR_VOICE_TYPE_STATS) * v->no_types;
    if (v->stats) put_words(out, v->stats, n);
    out += 4 * n;
  }
  out = QNDR_audmgr_fill_data(v->audmgr, out);
  if (layout.library) out = QNDR_abuf_library_fill_data(library_of(v, e), out);
  return out;
}

}  // namespace

namespace qn::voiceimage {

Layout layout_of(const QNDR_voice *voice) {
  Layout l;
  const QNDR_voice_header *h = voice ? voice->header : nullptr;
  // A voice being built has no fixed version yet and gets the default layout. An image keeps the
  // layout of its own LOAD_VERSION, so an old one is measured and written in its old form.
  if (!voice || voice->type == QNDR_VOICE_TYPE_BUILD || !h) return l;
  return layout_of_version(QNDR_voice_header_keyval(h, "LOAD_VERSION", -1));
}

Layout layout_of_version(const char *load_version) {
  Layout l;
  // Hundredths of the version number, so that "2.2" and "2.25" compare exactly.
  double version = strtod(load_version ? load_version : "", nullptr);
  // A version that is no number, or far out of range, is taken as the current one.
  if (!(version < 1e6)) version = 1e6;
  // The comparison above also catches NaN, which is never less than anything, so the cast below
  // gets a value between 0 and 1e6 and cannot overflow.
  if (version < 0) version = 0;
  // Adding 0.5 rounds to the nearest hundredth: 2.3 x 100 comes out just under 230 in a double and
  // would otherwise be cut to 229.
  int64_t hundredths = static_cast<int64_t>(version * 100.0 + 0.5);
  // "2.1" gives 210, the short block and no library; "2.2" gives 220, the short block with a
  // library; "2.25" and "2.3" give the full block with a library.
  l.raw_pros_bytes = hundredths < 225 ? kOldRawProsBytes : kRawProsBytes;
  l.library = hundredths >= 220;
  return l;
}

// Checks that the runs add up to exactly the given number of bytes: 3 words and 8 raw bytes cover
// 20. An unknown element type is refused, and an empty list covers only 0 bytes.
bool desc_covers(const uint32_t *pairs, uint32_t n, uint64_t bytes) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t width = pairs[2 * i + 1] == QNTP_IMAGEDESC_BYTES ? 1 : pairs[2 * i + 1] == QNTP_IMAGEDESC_INT16 ? 2 : 4;
    if (pairs[2 * i + 1] > QNTP_IMAGEDESC_INT16) return false;
    sum += width * pairs[2 * i];
  }
  return sum == bytes;
}

}  // namespace qn::voiceimage

extern "C" {

// size is that of the whole image, including what stays in the file, while image need only hold
// the first piece. Null means that the arguments or the header were refused or memory ran out. A
// part that fails to read still gives a voice, with its error flag set, so callers have to check
// both.
QNDR_voice *QNDR_voice_new_const_emb_offset(uint64_t size, char *image, uint64_t tdat_start,
                                            char *after_tdat, uint64_t after_tdat_sz,
                                            char *after_audio, uint64_t after_audio_sz,
                                            const char *path, int32_t tdat_in_file,
                                            uint64_t tdat_len, int32_t audio_in_file,
                                            uint64_t audio_len, int64_t offset) {
  if (!image) return nullptr;
  QNDR_voice_header *header = QNDR_voice_header_new_const(image, size);
  if (!header) return nullptr;
  if (QNDR_voice_header_vercmp(header, QNDR_ENGINE_MAJOR_VERSION, QNDR_ENGINE_MINOR_VERSION,
                               QNDR_ENGINE_REVISION_NUMBER) == 3) {
    QNTP_errout_printf("ERROR: Orvanelle cannot load higher major version number voices than the engine.\n");
    QNTP_errout_printf("       Engine version: %d.%d.%d\n", QNDR_ENGINE_MAJOR_VERSION,
                       QNDR_ENGINE_MINOR_VERSION, QNDR_ENGINE_REVISION_NUMBER);
    QNTP_errout_printf("       Voice version: %d.%d.%d\n", QNDR_voice_header_major_version(header),
                       QNDR_voice_header_minor_version(header), QNDR_voice_header_revision_number(header));
    QNDR_voice_header_delete(header);
    return nullptr;
  }
  // The first piece ends at the token vectors if they stay in the file. If only the audio does, it
  // runs on to the audio: vectors at 20000, 400000 bytes long and followed by 3000 more, end it at
  // 423000. Otherwise it is the whole image.
  uint64_t hsize = static_cast<uint64_t>(QNDR_voice_header_header_sz(header));
  // The parts are read in place as 32-bit words: the voice data must start on a word boundary.
  uint64_t first_piece = tdat_in_file ? tdat_start
                         : audio_in_file ? tdat_start + tdat_len + after_tdat_sz
                                         : size;
  // Also keeps the subtractions for the Reader below from wrapping. Token vectors may stay in the
  // file only together with the audio, and each cut needs the piece that follows it.
  if (hsize % 4 != 0 || first_piece < hsize || first_piece > size ||
      (audio_in_file && !after_audio) || (tdat_in_file && (!after_tdat || !audio_in_file))) {
    QNDR_voice_header_delete(header);
    return nullptr;
  }
  // Fields not set below, such as bytes_read, error and no_fdicts, have to start at zero for the
  // reader to work.
  QNDR_voice *v = static_cast<QNDR_voice *>(QNTP_malloc(sizeof(QNDR_voice)));
  // The path is copied only when data stays in the file; a missing path then fails in the same way
  // as a failed copy.
  char *kept_path = (tdat_in_file || audio_in_file) && path ? QNTP_strdup(path) : nullptr;
  if (!v || ((tdat_in_file || audio_in_file) && !kept_path)) {
    QNTP_free(v);
    QNTP_free(kept_path);
    QNDR_voice_header_delete(header);
    return nullptr;
  }
  v->type = QNDR_VOICE_TYPE_IMAGE;
  v->header = header;
  // Phones, tokens and statistics will point into this memory, so it must stay in place as long as
  // the voice is used.
  v->image = image;
  v->image_sz = size;
  v->after_tdat = after_tdat;
  v->after_audio = after_audio;
  v->path = kept_path;
  // The "e" in the mode keeps the open file from being inherited by programs the process starts. A
  // failure sets the error flag, but the parts in memory are still read.
  if (kept_path && !QNDR_voice_keep_data_file(v, fopen(kept_path, "rbe"))) {
    QNTP_errout_printf("ERROR: cannot keep the voice file %s open for its data\n", kept_path);
    v->error = 1;
  }
  QNDR_voice_set_parts(v, QNDR_voiceimage_parts());
  v->unittype = QNTP_atoi(QNDR_voice_header_index_value(header, QNDR_VH_UNITTYPE), -1);
  // Comes after type and header are set, since layout_of looks at both.
  Layout layout = qn::voiceimage::layout_of(v);
  Pieces p{tdat_start, after_tdat, after_tdat_sz, after_audio, after_audio_sz,
           tdat_in_file, audio_in_file, tdat_len, audio_len, offset};
  // The reader may look at the first piece only, but expects the whole voice data, so bytes left
  // in the file still have to be accounted for.
  Reader r{v, image + hsize, first_piece - hsize, size - hsize, hsize};
  read_parts(r, layout, p);
  build_stress_tone_dict(v);
  return v;
}

// The whole image is in memory: no pieces, no path, and no file is opened.
QNDR_voice *QNDR_voice_new_const(char *image, uint64_t size) {
  return QNDR_voice_new_const_emb_offset(size, image, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                         0, 0);
}

uint64_t QNDR_voice_data_sz(const QNDR_voice *voice) {
  return QNDR_voice_data_sz_offsets(voice, nullptr, nullptr, nullptr, nullptr);
}

// Offsets count from the start of the voice data, not from the header. Each output may be null,
// and when 0 is returned none of them is written.
uint64_t QNDR_voice_data_sz_offsets(const QNDR_voice *voice, uint32_t *tdat_start,
                                    uint32_t *tdat_end, int64_t *audio_start,
                                    int64_t *audio_end) {
  if (!voice) return 0;
  Empties e(voice);
  if (!e.ok()) return 0;
  Sizes s = measure(voice, qn::voiceimage::layout_of(voice), e);
  if (tdat_start) *tdat_start = static_cast<uint32_t>(s.tdat_start);
  if (tdat_end) *tdat_end = static_cast<uint32_t>(s.tdat_end);
  if (audio_start) *audio_start = static_cast<int64_t>(s.audio_start);
  if (audio_end) *audio_end = static_cast<int64_t>(s.audio_end);
  return s.total;
}

uint32_t QNDR_voice_desc_sz(const QNDR_voice *voice) {
  if (!voice) return 0;
  Empties e(voice);
  if (!e.ok()) return 0;
  // Builds the complete list just to count it, because a part may write fewer pairs than it
  // announces.
  return static_cast<uint32_t>(describe(voice, qn::voiceimage::layout_of(voice), e).size() / 2);
}

// Needs room for two words per pair counted by QNDR_voice_desc_sz. Returns the position after the
// last pair, or out unchanged when nothing could be written.
uint32_t *QNDR_voice_fill_desc(const QNDR_voice *voice, uint32_t *out) {
  if (!voice || !out) return out;
  Empties e(voice);
  if (!e.ok()) return out;
  std::vector<uint32_t> pairs = describe(voice, qn::voiceimage::layout_of(voice), e);
  if (!pairs.empty()) memcpy(out, pairs.data(), sizeof(uint32_t) * pairs.size());
  return out + pairs.size();
}

uint32_t *QNDR_voice_desc_new(uint32_t n) {
  // One pair more than asked for, so a count of 0 still allocates something.
  return static_cast<uint32_t *>(QNTP_malloc(sizeof(uint32_t) * 2 * (static_cast<size_t>(n) + 1)));
}

void QNDR_voice_desc_delete(uint32_t *desc) { QNTP_free(desc); }

char *QNDR_voice_fill_data(const QNDR_voice *voice, char *out) {
  // Data left in the file is not in memory to be copied. The caller can tell a refusal by the
  // returned pointer, which has not moved.
  if (!voice || !out || voice->tdat_in_file || voice->audio_in_file) return out;
  Empties e(voice);
  if (!e.ok()) return out;
  return fill(voice, qn::voiceimage::layout_of(voice), e, out);
}

char *QNDR_voice_data_new(uint64_t size) {
  // Where size_t is narrower than 64 bits, this keeps the cast below from cutting a large size
  // down to a small one.
  if (size > SIZE_MAX - 1) return nullptr;
  return static_cast<char *>(QNTP_malloc(static_cast<size_t>(size ? size : 1)));
}

void QNDR_voice_data_delete(char *data) { QNTP_free(data); }

char *QNDR_voice_data(const QNDR_voice *voice) { return voice ? voice->image : nullptr; }

int QNDR_voice_data_set_memmap(QNDR_voice *voice, int32_t mapped) {
  if (!voice) return 0;
  // Only records the fact, reduced to 0 or 1; nothing is mapped or unmapped here.
  voice->mapped = mapped ? 1 : 0;
  return 1;
}

int32_t QNDR_voice_data_memmap(const QNDR_voice *voice) { return voice ? voice->mapped : 0; }

int QNDR_voice_data_set_mapping(QNDR_voice *voice, char *base, uint64_t length) {
  if (!voice) return 0;
  // Kept apart from the image pointer because a mapping begins on a page boundary, while the image
  // may begin anywhere inside it.
  voice->map_base = base;
  voice->map_len = length;
  return 1;
}

char *QNDR_voice_data_psttdat(const QNDR_voice *voice) { return voice ? voice->after_tdat : nullptr; }

char *QNDR_voice_data_pstaudio(const QNDR_voice *voice) {
  return voice ? voice->after_audio : nullptr;
}

// Stores the layout values of the voice as it is now, so it has to run again after any change to a
// part. A header that is not dynamic is refused.
int QNDR_voice_header_finalise(QNDR_voice *voice) {
  if (!voice || !QNDR_voice_header_isdynam(voice->header)) return 0;
  Empties e(voice);
  if (!e.ok()) return 0;
  Sizes s = measure(voice, qn::voiceimage::layout_of(voice), e);
  // The token offsets are stored as 32-bit decimals: a voice whose token vectors end past that
  // range cannot describe itself.
  if (s.tdat_end > INT32_MAX) return 0;
  return QNDR_voice_header_set_layout(voice->header, static_cast<int32_t>(s.tdat_start),
                                      static_cast<int32_t>(s.tdat_end),
                                      static_cast<int64_t>(s.audio_start),
                                      static_cast<int64_t>(s.audio_end),
                                      static_cast<int64_t>(s.total), QNDR_voice_desc_sz(voice));
}

// Fills the table of functions through which a voice reaches parts made by other modules; the
// assignments here come last and so win over earlier ones for the same entries.
void QNDR_voiceimage_register_parts(QNDR_voice_parts *parts) {
  if (!parts) return;
  QNDR_unitsel_register_parts(parts);
  QNDR_unitaudio_register_parts(parts);
  parts->abuf_library_delete = QNDR_abuf_library_delete;
  parts->abuf_clear = QNDR_abuf_clear;
  parts->abuf_delete = QNDR_abuf_delete;
  parts->track_delete = QNDR_track_delete;
}

const QNDR_voice_parts *QNDR_voiceimage_parts(void) {
  // Built once, on the first call, and kept for the life of the program, so voices can hold the
  // pointer without owning it.
  static const QNDR_voice_parts table = [] {
    // Entries that no module registers stay null.
    QNDR_voice_parts p = {};
    QNDR_voiceimage_register_parts(&p);
    return p;
  }();
  return &table;
}

}  // extern "C"
