// Archiphone rules arrive inside voice images. Whatever the bytes, the table made over them
// reads nothing past them, and every rule its class counts name lies inside its entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "voice/qndr_voice_aphone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  QNDR_voice *v = QNDR_voice_new_empty(0);
  if (!v) return 0;
  // The first byte chooses how many archiphones the voice says it has.
  const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  QNDR_voice_set_phone(v, "a", "", "", "", 0, values);
  for (int i = 0; i < data[0] % 5; ++i) {
    char name[4] = {'A', static_cast<char>('0' + i), 0, 0};
    QNDR_voice_set_phone(v, name, "", "", "", 1, values);
  }
  std::unique_ptr<char[]> img(new char[size]);
  std::memcpy(img.get(), data + 1, size - 1);
  QNDR_voice_aphone *t = QNDR_voice_aphone_new_const(v, img.get(), size - 1);
  if (t) {
    for (uint32_t j = 0; j < v->no_aphones; ++j) {
      for (int c = 0; c < QNDR_APHONE_NO_CLASSES; ++c) {
        if (static_cast<uint64_t>(t[j].start[c]) + t[j].count[c] > t[j].no_rules) abort();
        for (uint32_t r = 0; r < t[j].count[c]; ++r) {
          const int32_t *rule = t[j].rules + (static_cast<size_t>(t[j].start[c]) + r) * 12;
          volatile uint32_t sink = static_cast<uint32_t>(rule[0]) ^ static_cast<uint32_t>(rule[11]);
          (void)sink;
        }
      }
    }
    std::free(t);
  }
  QNDR_voice_delete(v);
  return 0;
}
