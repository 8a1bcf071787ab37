// Caller text with embedded commands comes from any application: encoding must take any text,
// under any delimiters, without crashing or looping, and its offset marks must always balance.
// The first byte picks the settings (delimiters, modes); the rest is the text, as UTF-8 when it
// is well-formed and as raw UTF-16 units (lone surrogates included) when it is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/qn6_text_encoding.h"

using qn::gen::platform::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t pick = data[0];
  const char *bytes = reinterpret_cast<const char *>(data + 1);
  size_t n = size - 1;
  std::optional<String> utf8 = String::from_utf8(bytes, n);
  String text;
  if (utf8) {
    text = *utf8;
  } else {
    std::u16string units;
    for (size_t i = 0; i + 1 < n; i += 2) units.push_back(static_cast<char16_t>(data[1 + i] | (data[2 + i] << 8)));
    text = String::from_utf16(units);
  }

  QN6SpeechSettings settings;
  const char *opens[] = {"[[", "", "{", "<|"};
  const char *closes[] = {"]]", "", "}", "|>"};
  if (pick & 3) settings.openDelim = String::literal(opens[pick & 3]);
  if (pick & 4) settings.closeDelim.reset();
  if ((pick >> 3) & 3) settings.closeDelim = String::literal(closes[(pick >> 3) & 3]);
  settings.speakMode.charMode = (pick >> 5) & 1;
  settings.speakMode.emphLevel = static_cast<int32_t>((pick >> 6) & 3) - 1;

  QN6AppleTextQueue q;
  QN6TextEncoder(settings, q).encodeText(text);

  // Every piece is either markup or caller text; the marks balance what was left out against
  // what was put in, as long as the last block was closed (then the text ends in caller text or
  // a closing delimiter and the total is exact) or, with an unclosed one, by at most the length
  // of the closing delimiter that was counted without being there.
  long sum = 0, pushed = 0;
  size_t pieces = 0;
  size_t got = 0;
  while (char *p = q.pop(&got)) {
    long v;
    if (std::sscanf(p, "<mark name='qndr_emb_%ld'/>", &v) == 1) sum += v;
    // A NUL of the caller's text stays in its piece: the byte length counts past it.
    std::optional<String> s = String::from_utf8(std::string(p, got));
    if (!s) std::abort();  // every piece is well-formed UTF-8
    pushed += s->length();
    std::free(p);
    ++pieces;
  }
  if (pieces < 2) std::abort();
  long diff = sum - (text.length() - pushed);
  if (diff < 0 || diff > 2) std::abort();
  return 0;
}
