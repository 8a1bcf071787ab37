// Spurt XML comes from the text side and from callers' markup. Whatever the bytes, the reader and
// the reading steps after it (pronunciations, phone XML, forced prosody, the phrase-end mark) run
// without harm and leave records that hold together, for both unit types; and what the writer
// makes of the spurt at each status reads back into a spurt that holds together too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/utterance/spurt_check.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_tags.h"
#include "utterance/qndr_spurt_write.h"
#include "utterance/qndr_voice_aphone_apply.h"

namespace {

QNDR_voice *voice(int unittype) {
  QNDR_voice *v = sptest::make_voice(unittype, sptest::small_phones());
  return v;
}

void check(QNDR_spurt *s) {
  std::string broken = sptest::spurt_invariants(s);
  if (!broken.empty()) {
    fprintf(stderr, "spurt invariant broken: %s\n", broken.c_str());
    abort();
  }
}

// Writes the spurt and reads the text into the other spurt.
void write_and_read(QNDR_spurt *s, QNDR_spurt *other) {
  QNDR_spurt_set_spurtxml(s);
  QNTP_dystr *xml = QNDR_spurt_spurtxml(s);
  QNDR_spurt_clear(other);
  QNDR_spurt_parse(other, QNTP_dystr_cstr(xml), static_cast<int32_t>(QNTP_dystr_sz(xml)));
  check(other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QNDR_voice *voices[2] = {voice(0), voice(2)};
  static QNDR_spurt *spurts[2] = {QNDR_spurt_new(voices[0]), QNDR_spurt_new(voices[1])};
  static QNDR_spurt *others[2] = {QNDR_spurt_new(voices[0]), QNDR_spurt_new(voices[1])};
  if (size > 200000) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  for (int k = 0; k < 2; ++k) {
    QNDR_spurt *s = spurts[k];
    QNDR_spurt_clear(s);
    QNDR_spurt_parse(s, text.data(), static_cast<int32_t>(text.size()));
    check(s);
    if (QNDR_spurt_status(s) != QNDR_SPURT_XML_END) continue;
    write_and_read(s, others[k]);
    QNDR_spurt_set_pronunciations(s);
    check(s);
    write_and_read(s, others[k]);
    QNDR_voice_aphone_apply_all(s);
    check(s);
    sptest::one_syllable_per_word(s);
    QNDR_spurt_set_status(s, QNDR_SPURT_SYL_END);
    QNDR_spurt_parse_phonexml(s);
    QNDR_spurt_find_forced_prosody(s);
    QNDR_spurt_add_final_spurt_mark(s);
    check(s);
    QNDR_spurt_set_status(s, QNDR_SPURT_LTC_END);
    write_and_read(s, others[k]);
  }
  return 0;
}
