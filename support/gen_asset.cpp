/*
 * Builds, checks, orders and prints the four-part keys, which are held as fixed, zero-filled
 * character arrays. Text enters through take_code, which enforces the length and lowers the case;
 * the string constructor then runs valid() and clears the whole key when the combination fails.
 * parent() widens a key one level at a time, which is the path AssetTree climbs, and operator<
 * gives that map its order. Comparison reads whole arrays, so the zeros after a code are part of
 * the key.
 */
#include "support/gen_asset.h"

#include <cstring>
#include <ostream>

#include "support/gen_logger.h"

namespace qn::gen {

const std::string _LOG_NAME = "Assets";

namespace {

// Builds a new logger for each message, so QNDR_LOG_LEVEL is read again every time. Without that
// variable the level is critical, and the messages here, error at most, stay hidden.
std::shared_ptr<Logger> log() { return get_logger(_LOG_NAME); }

// Upper-case ASCII letters become lower case; every other byte is kept.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Clearing first leaves zeros behind a short code, and stopping at size - 1 keeps the last byte
// zero whatever the length of text.
void put_code(char *code, std::size_t size, const std::string &text) {
  std::memset(code, 0, size);
  for (std::size_t i = 0; i < text.size() && i + 1 < size; ++i) code[i] = lower(text[i]);
}

// A code of size - 1 letters or an empty one; false for any other length.
bool take_code(char *code, std::size_t size, const std::string &text) {
  // size counts the terminator: 3 takes two letters, 4 takes three. On a refusal code keeps its
  // old content.
  if (!text.empty() && text.size() != size - 1) return false;
  put_code(code, size, text);
  return true;
}

// An all-zero array passes as a field left out. Otherwise each byte before the terminator must be
// a lower-case letter, so a short code fails too: {'e', 0, 0} stops at the first zero and is
// logged as 'e', '\0'.
bool code_valid(const char *code, std::size_t size, const char *name) {
  bool all_zero = true;
  for (std::size_t i = 0; i < size; ++i) all_zero = all_zero && code[i] == 0;
  if (all_zero) return true;
  if (code[size - 1] != 0) {
    log()->error("{} is not null terminated", name);
    return false;
  }
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (code[i] < 'a' || code[i] > 'z') {
      std::string shown;
      for (std::size_t j = 0; j + 1 < size; ++j) {
        if (j) shown += ", ";
        shown += '\'';
        shown += code[j] ? std::string(1, code[j]) : std::string("\\0");
        shown += '\'';
      }
      log()->debug("{} code '{}' is not only lower case ascii letters or the correct size {}",
                   name, shown, size);
      return false;
    }
  }
  return true;
}

// The field that starts at start and its end: the offset just past the ':' that ended it, or
// all ones when it ran to the end of the name. False when nothing is left to read.
bool read_field(const std::string &name, std::uint64_t start, std::string *field,
                std::uint64_t *next) {
  // A start equal to the length also ends the reading, so "en:" has one field, while "en::abc" has
  // an empty one in the middle.
  if (start == ~std::uint64_t(0) || start >= name.size()) return false;
  std::string::size_type colon = name.find(':', start);
  if (colon == std::string::npos) {
    *field = name.substr(start);
    *next = ~std::uint64_t(0);
  } else {
    *field = name.substr(start, colon - start);
    *next = colon + 1;
  }
  return true;
}

// Bytes compare as signed, so the order does not depend on whether plain char is signed on the
// platform.
int compare_code(const char *a, const char *b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    signed char x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

Asset::Asset() { clear(); }

Asset::Asset(const std::string &language_code, const std::string &accent_code,
             const std::string &region_code, const std::string &voice_code) {
  clear();
  // The first refused code stops the chain with earlier fields already filled, hence the clear().
  if (!take_code(language, sizeof language, language_code) ||
      !take_code(accent, sizeof accent, accent_code) ||
      !take_code(region, sizeof region, region_code) ||
      !take_code(voice, sizeof voice, voice_code)) {
    clear();
    return;
  }
  if (!valid()) clear();
}

Asset::Asset(const char (&language_code)[3], const char (&accent_code)[3],
             const char (&region_code)[3], const char (&voice_code)[4]) {
  std::memcpy(language, language_code, sizeof language);
  std::memcpy(accent, accent_code, sizeof accent);
  std::memcpy(region, region_code, sizeof region);
  std::memcpy(voice, voice_code, sizeof voice);
}

Asset::Asset(Asset &&other) noexcept : Asset(static_cast<const Asset &>(other)) { other.clear(); }

Asset &Asset::operator=(Asset &&other) noexcept {
  // Without this test a self-move would wipe the key.
  if (this != &other) {
    *this = static_cast<const Asset &>(other);
    other.clear();
  }
  return *this;
}

void Asset::clear() {
  std::memset(language, 0, sizeof language);
  std::memset(accent, 0, sizeof accent);
  std::memset(region, 0, sizeof region);
  std::memset(voice, 0, sizeof voice);
}

// Looks at first bytes only, whereas valid() reads whole arrays: a code of {0, 'x', 0} counts as
// empty here but fails there.
bool Asset::empty() const { return !language[0] && !accent[0] && !region[0] && !voice[0]; }

bool Asset::valid() const {
  // code_valid stands to the left of && so that each field is checked, and its problem logged,
  // even after an earlier one failed.
  bool ok = code_valid(language, sizeof language, "language");
  ok = code_valid(accent, sizeof accent, "accent") && ok;
  ok = code_valid(region, sizeof region, "region") && ok;
  ok = code_valid(voice, sizeof voice, "voice") && ok;
  // A voice needs a language and at least one of accent and region; accent and region may both be
  // set.
  if (voice[0]) {
    if (!language[0]) {
      log()->debug("voice code is set but language code is not");
      ok = false;
    }
    if (!accent[0] && !region[0]) {
      log()->debug("voice code is set but neither accent or region code is");
      ok = false;
    }
  }
  if (accent[0] && !language[0]) {
    log()->debug("accent code is set but language code is not");
    ok = false;
  }
  if (region[0] && !language[0]) {
    log()->debug("region code is set but language code is not");
    ok = false;
  }
  return ok;
}

// Removes the narrowest level present: en/us/abc gives en/us, then en, then the empty asset, whose
// parent is empty again. Accent and region go together as one level. A loop that climbs must
// therefore stop on an empty language, as AssetTree does.
Asset Asset::parent() const {
  Asset p(*this);
  if (voice[0]) {
    std::memset(p.voice, 0, sizeof p.voice);
  } else if (accent[0] || region[0]) {
    std::memset(p.accent, 0, sizeof p.accent);
    std::memset(p.region, 0, sizeof p.region);
  } else {
    p.clear();
  }
  return p;
}

Asset Asset::strip_accent() const {
  Asset p(*this);
  std::memset(p.accent, 0, sizeof p.accent);
  return p;
}

Asset Asset::strip_region() const {
  Asset p(*this);
  std::memset(p.region, 0, sizeof p.region);
  return p;
}

// Reads up to limit and returns the offset after the last accepted field, or all ones when that
// field ended the name: "en:us:abc" gives 3, 6 or all ones for the limits Language, second_field
// and Voice. second points at this asset's own accent or region, three bytes long, so clear()
// empties it as well.
std::uint64_t Asset::_parse_asset_name(const std::string &name, asset_id::Fields limit,
                                       char *second, asset_id::Fields second_field) {
  clear();
  // The offset is returned even when the check empties the asset: "en::abc" read to Voice has a
  // voice without accent or region, so it is cleared, yet the result is all ones.
  auto validated = [this](std::uint64_t at) {
    if (!valid()) clear();
    return at;
  };
  std::string field;
  std::uint64_t p1 = 0, p2 = 0, p3 = 0;
  if (!read_field(name, 0, &field, &p1)) return 0;
  if (!take_code(language, sizeof language, field)) return 0;
  if (limit == asset_id::Language) return validated(p1);

  // From here on a missing or wrong-length field ends the parse and keeps the fields before it:
  // "en:usa" returns 3 with the language set.
  if (!read_field(name, p1, &field, &p2)) return p1;
  std::memset(second, 0, 3);
  if (!take_code(second, 3, field)) return p1;
  if (limit == second_field) return validated(p2);

  if (!read_field(name, p2, &field, &p3)) return p2;
  std::memset(voice, 0, sizeof voice);
  if (!take_code(voice, sizeof voice, field)) return p2;
  return validated(p3);
}

std::uint64_t Asset::parse_name_to_accent(const std::string &name, asset_id::Fields limit) {
  // The shared parser stops where limit equals its second field; Region would match neither stop,
  // and the voice would be read too.
  if (limit == asset_id::Region) {
    log()->warn("requesting parsing limit of Region for an when setting Accent from asset name");
    limit = asset_id::Accent;
  }
  return _parse_asset_name(name, limit, accent, asset_id::Accent);
}

std::uint64_t Asset::parse_name_to_region(const std::string &name, asset_id::Fields limit) {
  if (limit == asset_id::Accent) {
    log()->warn("requesting parsing limit of Accent for an when setting Region from asset name");
    limit = asset_id::Region;
  }
  return _parse_asset_name(name, limit, region, asset_id::Region);
}

// Zero sorts before letters, so a key comes before the narrower ones beneath it: en, then en/us,
// then en/us/abc.
bool operator<(const Asset &a, const Asset &b) {
  int c = compare_code(a.language, b.language, sizeof a.language);
  if (!c) c = compare_code(a.accent, b.accent, sizeof a.accent);
  if (!c) c = compare_code(a.region, b.region, sizeof a.region);
  if (!c) c = compare_code(a.voice, b.voice, sizeof a.voice);
  return c < 0;
}

// Derived from the order, so equality agrees with key matching in a std::map.
bool operator==(const Asset &a, const Asset &b) { return !(a < b) && !(b < a); }

std::ostream &operator<<(std::ostream &out, const Asset &asset) {
  // strnlen bounds the read, since the array constructor can leave a code without a terminator.
  auto code = [](const char *c, std::size_t size) { return std::string(c, strnlen(c, size)); };
  return out << "language = \"" << code(asset.language, sizeof asset.language)
             << "\" accent = \"" << code(asset.accent, sizeof asset.accent) << "\" region = \""
             << code(asset.region, sizeof asset.region) << "\" voice = \""
             << code(asset.voice, sizeof asset.voice) << "\"";
}

}  // namespace qn::gen
