// Shared by the voice lexicon and letter-to-sound suites: the golden images of the independent
// reference (tests/ref/voicelex_ref.py), the same contents built through the API, and images
// written into exactly sized buffers.
#ifndef QN_TESTS_VOICE_VOICELEX_FIXTURE_H
#define QN_TESTS_VOICE_VOICELEX_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "voice/qndr_lexicon.h"
#include "voice/qndr_lexmgr.h"
#include "voice/qndr_ltsmgr.h"
#include "voice/qndr_voice.h"

namespace voicelex {

using Bytes = std::vector<char>;

inline Bytes golden(const std::string &name) {
  std::ifstream in(std::string(QN_TEST_DATA_DIR) + "/voicelex/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of bytes in a block of exactly their size (so that a read past them meets the end of
// the block under AddressSanitizer) and 4-byte aligned, as image parts are.
class Block {
 public:
  explicit Block(const Bytes &b) : n_(b.size()), p_(new uint32_t[(b.size() + 3) / 4 + 1]) {
    if (n_) std::memcpy(p_.get(), b.data(), n_);
  }
  const char *data() const { return reinterpret_cast<const char *>(p_.get()); }
  uint64_t size() const { return n_; }

 private:
  size_t n_;
  std::unique_ptr<uint32_t[]> p_;
};

// What a writer produces: fill_data into a buffer of data_sz bytes, which it must fill exactly.
template <class T, class Size, class Fill>
Bytes written(const T *obj, Size size, Fill fill) {
  Bytes out(static_cast<size_t>(size(obj)) + 16, '\x55');
  char *end = fill(obj, out.data());
  EXPECT_EQ(end - out.data(), static_cast<std::ptrdiff_t>(size(obj)));
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

inline Bytes lexicon_image(const QNDR_lexicon *l) {
  return written(l, QNDR_lexicon_data_sz, QNDR_lexicon_fill_data);
}
inline Bytes lexmgr_image(const QNDR_lexmgr *m) {
  return written(m, QNDR_lexmgr_data_sz, QNDR_lexmgr_fill_data);
}
inline Bytes lts_image(const QNDR_lts *m) { return written(m, QNDR_lts_data_sz, QNDR_lts_fill_data); }
inline Bytes ltsmgr_image(const QNDR_ltsmgr *m) {
  return written(m, QNDR_ltsmgr_data_sz, QNDR_ltsmgr_fill_data);
}

// The description pairs of a part: (count, type) pairs whose bytes add up to its size.
template <class T, class Count, class Fill>
std::vector<uint32_t> pairs(const T *obj, Count count, Fill fill) {
  std::vector<uint32_t> out(2 * count(obj) + 4, 0xDEADBEEFu);
  uint32_t *end = fill(obj, out.data());
  EXPECT_EQ(end - out.data(), static_cast<std::ptrdiff_t>(2 * count(obj)));
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

inline uint64_t described_bytes(const std::vector<uint32_t> &p) {
  const uint64_t width[4] = {1, 4, 4, 2};
  uint64_t n = 0;
  for (size_t i = 0; i + 1 < p.size(); i += 2) n += p[i] * width[p[i + 1]];
  return n;
}

const int32_t kSyllabic[7] = {1, 0, 0, 0, 0, 0, 0};
const int32_t kPlain[7] = {0, 0, 0, 0, 0, 0, 0};

// The fixture voice: phones a (syllabic), b, k, e (syllabic), ids 1 to 4.
inline QNDR_voice *fixture_voice() {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  QNDR_voice_set_phone(v, "a", "", "", "", 0, kSyllabic);
  QNDR_voice_set_phone(v, "b", "", "", "", 0, kPlain);
  QNDR_voice_set_phone(v, "k", "", "", "", 0, kPlain);
  QNDR_voice_set_phone(v, "e", "", "", "", 0, kSyllabic);
  return v;
}

// The contents of voicelex_ref.py, through the building interface.
inline void add_sys_entries(QNDR_lexicon *l) {
  QNDR_lexicon_add_entry(l, "hello", -1, "default", -1, "h @ l ou1", -1, 1, 7);
  QNDR_lexicon_add_entry(l, "hello", -1, "noun", -1, "h e l ou1", -1, 0, 3);
  QNDR_lexicon_add_entry(l, "wind", -1, "verb", -1, "w ai n d", -1, 0, 2);
  QNDR_lexicon_add_entry(l, "wind", -1, "noun", -1, "w i n d", -1, 1, 5);
  QNDR_lexicon_add_entry(l, "caf\xc3\xa9", -1, "default", -1, "k a f e1", -1, 1, 1);
  QNDR_lexicon_add_entry(l, "x", -1, "letter", -1, "e k s", -1, 1, 0);
  QNDR_lexicon_add_entry(l, "hello", -1, "default", -1, "h @ l ou0", -1, 1, 9);
}

inline QNDR_lexicon *sys_lexicon() {
  QNDR_lexicon *l = QNDR_lexicon_new_system("sys", -1);
  add_sys_entries(l);
  return l;
}

inline void add_main_model(QNDR_voice *v, const char *name) {
  QNDR_ltsmgr_add_lts(v, name, -1, 4, 3, 4, 12);
  QNDR_ltsmgr_add_backoff(v, name, -1, "a", -1, "a", -1);
  QNDR_ltsmgr_add_backoff(v, name, -1, "b", -1, "b", -1);
  QNDR_ltsmgr_add_backoff(v, name, -1, "c", -1, "k", -1);
  QNDR_ltsmgr_add_stress_pat(v, name, -1, "_V_V", -1, "10", 2, 7);
  QNDR_ltsmgr_add_stress_pat(v, name, -1, "_V_V_V", -1, "201", 3, 9);
  QNDR_ltsmgr_add_sp(v, name, -1, "a", -1, "_V", -1);
  QNDR_ltsmgr_add_sp(v, name, -1, "e", -1, "_V", -1);
  QNDR_ltsmgr_add_sp(v, name, -1, "a1", -1, "A", -1);
  QNDR_ltsmgr_add_fragment(v, name, -1, "^_ab_?", -1, "a b", -1, 2);
  QNDR_ltsmgr_add_fragment(v, name, -1, "?_c_?", -1, "k", -1, 1);
}

// The fixture voice with the reference models "main" and "other", a lexicon manager holding the
// lexicon "words", a result record and a search record with a log. set() puts a result in by
// hand: spelling "q" gives the text of its "letter" entry, which no search finds.
struct Search {
  QNDR_voice *v = fixture_voice();
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  QNDR_lts_search *s = QNDR_lts_search_new(1);
  QNDR_lexicon *words = nullptr;
  Search() {
    add_main_model(v, "main");
    QNDR_ltsmgr_add_lts(v, "other", -1, 0, 0, 0, 40);
    QNDR_lexmgr_add_lexmgr(v);
    words = QNDR_lexmgr_add_lexicon_back(v, "words", -1);
  }
  ~Search() {
    QNDR_voice_delete(v);
    QNDR_lexicon_search_delete(r);
    QNDR_lts_search_delete(s);
  }
  void set(const char *text) {
    QNDR_lexicon_add_entry(words, "q", 1, "letter", -1, text, -1, 0, 0);
    QNDR_ltsmgr_spell(v, nullptr, 0, r, s, "q", 1);
    ASSERT_STREQ(QNDR_lts_search_result(s), text);
  }
  std::string search(const char *word, const char *model = "main") {
    EXPECT_EQ(QNDR_ltsmgr_search(v, model, -1, r, s, word, -1), 1) << word;
    return QNDR_lts_search_result(s);
  }
  std::string trace() { return QNDR_ltsmgr_trace(s); }
  QNDR_lts *model() { return v->ltsmgr->models[0]; }
};

// Every prefix of an image shorter than the whole is refused by the reader.
template <class Read, class Free>
void expect_truncations_refused(const Bytes &image, Read read, Free release) {
  for (size_t n = 0; n < image.size(); ++n) {
    Block b(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n)));
    auto *obj = read(b.data(), b.size());
    EXPECT_EQ(obj, nullptr) << "prefix of " << n << " of " << image.size() << " bytes";
    release(obj);
  }
}

// The u32 at byte offset at replaced.
inline Bytes with_u32(Bytes b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
  return b;
}

}  // namespace voicelex

#endif
