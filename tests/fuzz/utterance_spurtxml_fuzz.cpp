// The element tree reads spurt XML handed to interruption from outside. Whatever the bytes, the
// tree holds together, its JSON is JSON, what it writes reads back into a tree that holds
// together, and every query and edit on it (in an order the input chooses) keeps it so.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/utterance/spurtxml_check.h"
#include "utterance/qndr_spurtxml_edit.h"

namespace {

void check(const QNDR_spurtxml *t, const char *after) {
  std::string broken = sptest::spurtxml_invariants(t);
  if (!broken.empty()) {
    fprintf(stderr, "spurt XML tree invariant broken after %s: %s\n", after, broken.c_str());
    abort();
  }
}

void dumps(QNDR_spurtxml *t) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 1024);
  QNDR_spurtxml_printl(t, s);
  cJSON *json = cJSON_Parse(QNTP_dystr_cstr(s));
  if (!json) {
    fprintf(stderr, "the tree's JSON does not parse: %.200s\n", QNTP_dystr_cstr(s));
    abort();
  }
  cJSON_Delete(json);
  QNTP_dystr_clear(s);
  QNDR_spurtxml_print(t, s);
  QNTP_dystr_delete(s);
}

// One edit chosen by op with arguments from a and b.
void edit(QNDR_spurtxml *t, uint8_t op, int32_t a, int32_t b) {
  static const char *const kNames[] = {"qndr_interrupt_0", "qndr_interrupt_end", "x"};
  switch (op % 16) {
    case 0: QNDR_spurtxml_remove_word(t, a, b & 1); break;
    case 1: QNDR_spurtxml_remove_last_word(t, b & 1); break;
    case 2: QNDR_spurtxml_remove_phone(t, a, b, a & 1); break;
    case 3: QNDR_spurtxml_remove_last_phone(t, a, b & 1); break;
    case 4: QNDR_spurtxml_remove_word_tkids(t, a); break;
    case 5: QNDR_spurtxml_remove_phone_tkid(t, a, b); break;
    case 6: QNDR_spurtxml_set_word_genre(t, a, "g"); break;
    case 7: QNDR_spurtxml_adjust_phone_f0(t, a, b, 1.02f); break;
    case 8: QNDR_spurtxml_adjust_phone_dur(t, a, b, 0.89f); break;
    case 9: QNDR_spurtxml_adjust_phone_energy(t, a, b, 2.2f); break;
    case 10: QNDR_spurtxml_add_mark(t, a, kNames[(b & 0x7f) % 3]); break;
    case 11: QNDR_spurtxml_remove_marker(t, a); break;
    case 12: QNDR_spurtxml_set_pre_break(t, b, 0.001f * static_cast<float>(a)); break;
    case 13: QNDR_spurtxml_set_pst_break(t, b, 0.001f * static_cast<float>(a)); break;
    case 14:
      QNDR_spurtxml_get_total_dur(t);
      QNDR_spurtxml_get_next_break_phone(t, a, b);
      QNDR_spurtxml_find_marker(t, QNDR_spurtxml_get_mark_name(t, a), b);
      break;
    default:
      if (t->root && t->root->children)
        QNDR_spurtxml_element_remove(
            static_cast<QNDR_spurtxml_element *>(QNTP_voidparray_idx(t->root->children, 0)),
            (b & 1) ? t->root : nullptr);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QNDR_spurtxml *tree = QNDR_spurtxml_new();
  static QNDR_spurtxml *again = QNDR_spurtxml_new();
  if (size > 200000) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  QNDR_spurtxml_parse(tree, text.data(), static_cast<int32_t>(text.size()));
  check(tree, "reading");
  dumps(tree);
  std::string xml = QNDR_buf_get(QNDR_spurtxml_xml(tree));
  QNDR_spurtxml_parse(again, xml.data(), static_cast<int32_t>(xml.size()));
  check(again, "reading the tree's own XML");
  // The edits, chosen by the last bytes of the input.
  size_t from = size > 48 ? size - 48 : 0;
  for (size_t k = from; k + 2 < size; k += 3) {
    edit(tree, data[k], static_cast<int8_t>(data[k + 1]), static_cast<int8_t>(data[k + 2]));
    check(tree, "an edit");
  }
  dumps(tree);
  xml = QNDR_buf_get(QNDR_spurtxml_xml(tree));
  QNDR_spurtxml_parse(again, xml.data(), static_cast<int32_t>(xml.size()));
  check(again, "reading the edited tree's XML");
  return 0;
}
