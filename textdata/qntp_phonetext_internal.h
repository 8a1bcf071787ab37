// Line and field reading shared by the phone-set and phone-set map text forms: lines end at CR or
// LF and are taken 255 bytes at a time (a longer line goes on as the next line), fields are
// separated by white space.
#ifndef QN_TEXTDATA_QNTP_PHONETEXT_INTERNAL_H
#define QN_TEXTDATA_QNTP_PHONETEXT_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qn::tp {

constexpr size_t kPhoneTextLine = 255;

inline bool text_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Moves *pos past the next line of [text, text + n) and stores it in line (without its end).
// False at the end of the text.
inline bool next_text_line(const char *text, size_t n, size_t *pos, std::string *line) {
  if (*pos >= n) return false;
  size_t start = *pos, i = start;
  while (i < n && i - start < kPhoneTextLine && text[i] != '\n' && text[i] != '\r') ++i;
  line->assign(text + start, i - start);
  if (i < n && (text[i] == '\n' || text[i] == '\r')) ++i;
  *pos = i;
  return true;
}

inline std::vector<std::string> text_fields(const std::string &line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && text_space(line[i])) ++i;
    size_t s = i;
    while (i < n && !text_space(line[i])) ++i;
    if (i > s) out.emplace_back(line, s, i - s);
  }
  return out;
}

inline std::string text_trim(const std::string &line) {
  size_t s = 0, e = line.size();
  while (s < e && text_space(line[s])) ++s;
  while (e > s && text_space(line[e - 1])) --e;
  return line.substr(s, e - s);
}

// A whole field that is a decimal integer within 32 bits.
inline bool text_int(const std::string &field, int32_t *value) {
  if (field.empty()) return false;
  char *end = nullptr;
  long long v = std::strtoll(field.c_str(), &end, 10);
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

inline bool text_nocase_eq(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace qn::tp

#endif
