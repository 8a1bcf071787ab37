// Phone-set text from outside, and IPA strings from outside: the input is loaded as a phone set
// and queried, and converted as IPA both by that set and by a fixed small set.
#include <cstdint>
#include <string>

#include "textdata/qntp_phoneset.h"

namespace {

// Small but complete: vowel, consonants, a two-byte IPA letter, stress, syllable and nasal
// modifiers, questions and one stress, so that conversion has something to match of each kind.
const char kSmallSet[] =
    "VERSION 1\nNR_NAMES 1\nipa\nNR_FEATURES 9\nvowel\nbasephone\nbreaking symbol\nsyllable break\n"
    "stress marker\nprimary stress\nsecondary stress\nnasal\nhigh tone\n"
    "NR_PHONES 4\na p c00000000000000000000000 aa 0 0\nt p 400000000000000000000000 t 0 0\n"
    "t\xca\x83 p 400000000000000000000000 ch 0 0\nx p 400000000000000000000000 k_s 0 0\n"
    "NR_MODIFIERS 3\ne\xcb\x88 m 2C0000000000000000000000 1\ne. m 300000000000000000000000 1\n"
    "e\xcc\x83 m 010000000000000000000000 1\n"
    "NR_QUESTIONS 2\n010000000000000000000000 2 t\n800000000000000000000000 aa 1\n"
    "NR_STRESSES 1\n04 00 00 00 1\n";

// The string is built with an explicit length, so a NUL inside the input does not end it at this
// point.
void convert(QNTP_phoneset *set, const std::string &ipa) {
  QNTP_dystr *s = QNTP_dystr_new(ipa.data(), static_cast<int64_t>(ipa.size()));
  QNTP_phoneset_parse(set, s, 0, -1);
  QNTP_dystr_delete(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  QNTP_phoneset *set = QNTP_phoneset_new();
  if (QNTP_phoneset_load_file(set, text.c_str())) {
    // Goes from 0 to one past the phone count to cover ids just outside the set. The feature
    // number is tied to the id: id 100 asks for feature 3.
    for (int32_t id = 0; id <= QNTP_phoneset_nr_phones(set) + 1; ++id) {
      QNTP_phoneset_phone_has_onset_feature(set, id, id % 97);
      QNTP_phoneset_get_phone_id(set, id);
    }
    for (int32_t i = 0; i <= QNTP_phoneset_nr_qndrphone(set); ++i) QNTP_phoneset_pid_from_qndrphone(set, i);
    for (int32_t id = 0; id <= QNTP_phoneset_nr_stresses(set) + 1; ++id)
      QNTP_phoneset_stress_tone_at_pos(QNTP_phoneset_stress_get_id(set, id), id % 5);
    // The literal is in two pieces because a hex escape takes in every hex digit that follows;
    // joined, the letter a would become part of the escape before it.
    convert(set, "t\xca\x83\xcb\x88" "a.xa\xcc\x83");
    // Only the first 256 bytes are converted by the loaded set, which bounds the work when a large
    // input is also a valid set. The fixed set below gets the whole text.
    convert(set, text.substr(0, 256));
  }
  QNTP_phoneset_delete(set);

  // Built on the first run and shared by all later ones, so it is not deleted here.
  static QNTP_phoneset *small = [] {
    QNTP_phoneset *s = QNTP_phoneset_new();
    QNTP_phoneset_load_file(s, kSmallSet);
    return s;
  }();
  convert(small, text);
  return 0;
}
