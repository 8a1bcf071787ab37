#include "host/qn6_text_encoding.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace plat = qn::gen::platform;
using plat::Range;
using plat::String;

extern "C" {
const char *const QNDR_CHAR_BEGIN = "<say-as interpret-as='characters'>";
const char *const QNDR_CHAR_END = "</say-as>";
const char *const QNDR_CTXT_WSKP_BEGIN = "<sig duration='0.001' amplitude='0.001'>";
const char *const QNDR_CTXT_WSKP_END = "</sig>";
const char *const QNDR_CTXT_TSKP_BEGIN = "<sig duration='0.001' amplitude='0.001'>";
const char *const QNDR_CTXT_TSKP_END = "</sig>";
const char *const QNDR_EMPH_REDUCED_BEGIN = "<emphasis level='reduced'>";
const char *const QNDR_EMPH_MODERATE_BEGIN = "<emphasis level='moderate'>";
const char *const QNDR_EMPH_STRONG_BEGIN = "<emphasis level='strong'>";
const char *const QNDR_EMPH_END = "</emphasis>";
const char *const QNDR_NMBR_BEGIN = "<say-as interpret-as='vxml:digits'>";
const char *const QNDR_NMBR_END = "</say-as>";
const char *const QNDR_MARK_SENTENCE = "<mark name='qndr_sent_end'/>";
}

namespace {

const char *const kDocBegin = "<doc>";
const char *const kSigEnd = "</sig>";

int64_t len(const char *s) { return static_cast<int64_t>(std::strlen(s)); }

// The default ("C") locale's classes, whatever locale the host process runs in; codes above
// the ASCII range are neither blanks nor letters there.
bool isBlank(char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
int hexValue(char16_t c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char16_t lower(char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c; }

// A delimiter that can delimit anything: present and not empty.
const String *usable(const std::optional<String> &delim) {
  return delim && !delim->empty() ? &*delim : nullptr;
}

std::string offsetMark(int64_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "<mark name='qndr_emb_%.8ld'/>", static_cast<long>(value));
  return buf;
}

// The next tag of markup at or after from: '<' and a name, an end tag's '/', or '!' or '?',
// up to the '>' that is not inside a quoted attribute value; a comment runs to its "-->". A '<'
// that opens nothing is plain text, and so is all that follows a tag that never closes (the
// text is no markup then, and the search stays linear). Not found when there is none.
Range nextTag(const String &text, int64_t from) {
  const int64_t n = text.length();
  for (int64_t i = from; i + 1 < n; ++i) {
    if (text.at(i) != '<') continue;
    const char16_t first = text.at(i + 1);
    if (!isLetter(first) && first != '/' && first != '!' && first != '?' && first != '_' && first != ':') continue;
    int64_t close = -1;
    if (first == '!' && i + 3 < n && text.at(i + 2) == '-' && text.at(i + 3) == '-') {
      Range end = text.find(String::literal("-->"), Range{i + 4, n - (i + 4)});
      if (end.found()) close = end.end() - 1;
    } else {
      char16_t quote = 0;
      for (int64_t k = i + 1; k < n && close < 0; ++k) {
        const char16_t c = text.at(k);
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
          quote = c;
        } else if (c == '>') {
          close = k;
        }
      }
    }
    return close >= 0 ? Range{i, close + 1 - i} : Range{};
  }
  return Range{};
}

// Reads a command block: one character at a time, a blank for every read past its end.
class BlockReader {
 public:
  BlockReader(const String &text, int64_t from, int64_t to) : t_(text), pos_(from), end_(to) {}
  char16_t peek() const { return pos_ < end_ ? t_.at(pos_) : u' '; }
  char16_t get() {
    char16_t c = peek();
    if (pos_ < end_) ++pos_;
    return c;
  }
  bool atEnd() const { return pos_ >= end_; }
  void skipBlanks() {
    while (pos_ < end_ && isBlank(t_.at(pos_))) ++pos_;
  }
  // Skip blanks, then up to four letters, lower-cased; empty unless all four are there.
  std::string word() {
    skipBlanks();
    std::string w;
    while (w.size() < 4 && pos_ < end_ && isLetter(t_.at(pos_))) w.push_back(static_cast<char>(lower(t_.at(pos_++))));
    return w.size() == 4 ? w : std::string();
  }
  // Past the next ';'; false when there is none or nothing follows it.
  bool nextCommand() {
    while (pos_ < end_ && t_.at(pos_) != ';') ++pos_;
    if (pos_ >= end_) return false;
    ++pos_;
    return pos_ < end_;
  }
  // Up to two characters that are neither blank nor ';'.
  std::optional<String> delimiter() {
    skipBlanks();
    std::u16string d;
    while (d.size() < 2 && pos_ < end_ && !isBlank(t_.at(pos_)) && t_.at(pos_) != ';') d.push_back(t_.at(pos_++));
    if (d.empty()) return std::nullopt;
    return String::from_utf16(d);
  }

  // A number for "rate", "pbas" and "volm" applied to *value: with '+' added, with '-'
  // subtracted, without a sign put in its place; no digits change nothing.
  void number(float *value) {
    skipBlanks();
    char sign = 0;
    if (peek() == '+' || peek() == '-') sign = static_cast<char>(get());
    skipBlanks();
    char buf[32];
    int n = 0;
    bool digits = false;
    while (n < 31 && pos_ < end_ && (isDigit(t_.at(pos_)) || t_.at(pos_) == '.')) {
      digits = digits || isDigit(t_.at(pos_));
      buf[n++] = static_cast<char>(t_.at(pos_++));
    }
    if (!digits) return;
    // Locale-independent: a host process whose locale writes decimal commas still reads "1.5".
    double d = 0;
    std::from_chars(buf, buf + n, d);
    float v = static_cast<float>(d);
    if (sign == '+')
      *value += v;
    else if (sign == '-')
      *value -= v;
    else
      *value = v;
  }

  // A 32-bit code for "sync" and "slnc": hexadecimal after "0x" or '$', decimal, up to four
  // quoted characters, or else four characters taken as they come. Wraps around in 32 bits.
  uint32_t code() {
    skipBlanks();
    uint32_t v = 0;
    char16_t c = get();
    if ((c == '0' && peek() == 'x') || c == '$') {
      if (c == '0') get();
      for (int h; (h = pos_ < end_ ? hexValue(t_.at(pos_)) : -1) >= 0; ++pos_) v = v * 16 + static_cast<uint32_t>(h);
    } else if (isDigit(c)) {
      v = static_cast<uint32_t>(c - '0');
      while (pos_ < end_ && isDigit(t_.at(pos_))) v = v * 10 + static_cast<uint32_t>(t_.at(pos_++) - '0');
    } else if (c == '\'' || c == '"') {
      for (int k = 0; k < 4; ++k) {
        char16_t q = get();
        if (q == c) break;
        v = v * 256 + (q & 0xFFu);
      }
    } else {
      v = c & 0xFFu;
      for (int k = 0; k < 3; ++k) v = v * 256 + (get() & 0xFFu);
    }
    return v;
  }

 private:
  const String &t_;
  int64_t pos_, end_;
};

}  // namespace

void QN6TextEncoder::push(const char *markup) { textqueue_.push(String::literal(markup)); }
void QN6TextEncoder::push(const String &piece) { textqueue_.push(piece); }

void QN6TextEncoder::pushOffsetMark(int64_t net) {
  // The value v must satisfy v = net - (printed length of its own mark): 32 characters for 0 to
  // 99999999, 33 for -99999999 to -1, one more per further digit.
  for (int64_t l = 32; l <= 48; ++l) {
    int64_t v = net - l;
    std::string mark = offsetMark(v);
    if (static_cast<int64_t>(mark.size()) == l) {
      push(mark.c_str());
      return;
    }
  }
  // Just above 10^8 no single mark fits its own length; two marks share the balance.
  int64_t half = net / 2;
  pushOffsetMark(half);
  pushOffsetMark(net - half);
}

String QN6TextEncoder::signalElement(float rate, float pitch, float volume) const {
  // A volume below 0 is silence: the signal element's amplitude reads a sign as a change of the
  // gain 1, not as a gain.
  float values[3] = {rate * settings_.speechRateMult, pitch * settings_.pitchBaseMult,
                     volume > 0.0f ? volume : 0.0f};
  std::string s = "<sig rate='";
  const char *sep[3] = {"' f0='", "' amplitude='", "'>"};
  for (int i = 0; i < 3; ++i) {
    // Three decimals, rounded as "%.3f" rounds, and with a '.' in every locale.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(values[i]), std::chars_format::fixed, 3);
    s.append(buf, r.ptr);
    s += sep[i];
  }
  return String::literal(s.c_str());
}

int64_t QN6TextEncoder::addModeTags(int which, const apple_speak_mode &mode) {
  const char *tags[4];
  int n = 0;
  if (which == 0) {
    if (mode.charMode == 1) tags[n++] = QNDR_CHAR_BEGIN;
    if (mode.ctxtMode == 1) tags[n++] = QNDR_CTXT_WSKP_BEGIN;
    if (mode.ctxtMode == 2) tags[n++] = QNDR_CTXT_TSKP_BEGIN;
    if (mode.emphLevel == -1) tags[n++] = QNDR_EMPH_REDUCED_BEGIN;
    if (mode.emphLevel == 1) tags[n++] = QNDR_EMPH_MODERATE_BEGIN;
    if (mode.emphLevel == 2) tags[n++] = QNDR_EMPH_STRONG_BEGIN;
    if (mode.nmbrMode == 1) tags[n++] = QNDR_NMBR_BEGIN;
  } else if (which == 1) {
    if (mode.nmbrMode == 1) tags[n++] = QNDR_NMBR_END;
    if (mode.emphLevel != 0) tags[n++] = QNDR_EMPH_END;
    if (mode.ctxtMode == 1) tags[n++] = QNDR_CTXT_WSKP_END;
    if (mode.ctxtMode == 2) tags[n++] = QNDR_CTXT_TSKP_END;
    if (mode.charMode == 1) tags[n++] = QNDR_CHAR_END;
  }
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    push(tags[i]);
    total += len(tags[i]);
  }
  return -total;
}

void QN6TextEncoder::pushWords(const String &words) {
  // Walks by index: each sentence is copied once, however many there are. Markup in the text
  // (a time of "1.5s", a rate of "1.5", a file name with dots) is passed over whole: a '.', '!'
  // or '?' inside a tag ends no sentence, or the tag would reach the engine cut into words.
  int64_t at = 0, scan = 0, n = words.length();
  while (scan < n) {
    Range tag = nextTag(words, scan);
    int64_t plainEnd = tag.found() ? tag.location : n;
    for (;;) {
      Range end = words.find_first_of(settings_.endSentenceCharacterSet, Range{scan, plainEnd - scan});
      if (!end.found()) break;
      push(words.substring(at, end.end() - at));
      push(QNDR_MARK_SENTENCE);
      pushOffsetMark(-len(QNDR_MARK_SENTENCE));
      at = scan = end.end();
    }
    scan = tag.found() ? tag.end() : n;
  }
  if (at < n) push(words.substring(at, n - at));
}

int64_t QN6TextEncoder::processEmbeddedCommand(const String &text, int64_t from, int64_t to, apple_speak_mode *mode,
                                               float *rate, float *pitch, float *volume) {
  if (from >= to) return 0;
  BlockReader in(text, from, to);
  int64_t pushed = 0;
  bool newDelims = false;
  std::optional<String> newOpen, newClose;
  for (;;) {
    std::string w = in.word();
    bool blockEnds = false;
    if (w == "char" || w == "nmbr") {
      std::string k = in.word();
      int32_t *field = w == "char" ? &mode->charMode : &mode->nmbrMode;
      if (k == "ltrl") *field = 1;
      if (k == "norm") *field = 0;
    } else if (w == "ctxt") {
      std::string k = in.word();
      if (k == "wskp") mode->ctxtMode = 1;
      if (k == "tskp") mode->ctxtMode = 2;
      if (k == "text" || k == "word" || k == "norm") mode->ctxtMode = 0;
    } else if (w == "emph") {
      in.skipBlanks();
      // Looked at, not taken: a ';' here must still end the command.
      if (in.peek() == '+' && mode->emphLevel < 2) ++mode->emphLevel;
      if (in.peek() == '-' && mode->emphLevel > -1) --mode->emphLevel;
    } else if (w == "rate") {
      in.number(rate);
    } else if (w == "pbas") {
      in.number(pitch);
    } else if (w == "volm") {
      in.number(volume);
    } else if (w == "sync" || w == "slnc") {
      int32_t v = static_cast<int32_t>(in.code());
      char buf[64];
      if (w == "sync")
        std::snprintf(buf, sizeof buf, "<mark name='qndr_sync_%.9d'/>", v);
      else
        std::snprintf(buf, sizeof buf, "<break time='%dms'/>", v);
      push(buf);
      pushed += len(buf);
    } else if (w == "dlim") {
      newOpen = in.delimiter();
      newClose = in.delimiter();
      newDelims = true;
    } else if (w == "rset") {
      *mode = settings_.speakMode;
      *rate = settings_.speechRate;
      *pitch = settings_.pitchBase;
      *volume = settings_.volume;
      blockEnds = true;
    } else if (w == "cmnt" || w == "inpt" || w == "pmod" || w == "vers" || w == "xtnd") {
      blockEnds = true;
    }
    if (blockEnds || !in.nextCommand()) break;
  }
  if (newDelims) {
    settings_.openDelim = newOpen;
    settings_.closeDelim = newClose;
  }
  return -pushed;
}

void QN6TextEncoder::encodeText(const String &text) {
  textqueue_.clear();
  push(kDocBegin);
  pushOffsetMark(-len(kDocBegin));

  apple_speak_mode mode = settings_.speakMode;
  float rate = settings_.speechRate, pitch = settings_.pitchBase, volume = settings_.volume;
  int64_t pending = addModeTags(0, mode);
  int64_t pos = 0, rem = text.length();

  // The opening delimiter is read anew for every block: a "dlim" command may change it.
  for (;;) {
    const String *open = usable(settings_.openDelim);
    if (!open) break;
    Range o = text.find(*open, Range{pos, rem});
    if (!o.found()) break;

    String sig = signalElement(rate, pitch, volume);
    push(sig);
    pushOffsetMark(pending - sig.length());
    pushWords(text.substring(pos, o.location - pos));
    push(kSigEnd);
    int64_t e = addModeTags(1, mode);
    pushOffsetMark(e - len(kSigEnd));

    int64_t c = o.end(), stop = pos + rem;
    const String *close = usable(settings_.closeDelim);
    int64_t closeLen = close ? close->length() : 0;
    Range k = close ? text.find(*close, Range{c, stop - c}) : Range{};
    int64_t regionEnd = k.found() ? k.location : stop;
    int64_t next = k.found() ? k.end() : stop;
    int64_t blockLen = (regionEnd - o.location) + closeLen;

    int64_t m = processEmbeddedCommand(text, c, regionEnd, &mode, &rate, &pitch, &volume);
    int64_t b = addModeTags(0, mode);
    pushOffsetMark(blockLen + m + b);

    pending = 0;
    rem = stop - next;
    pos = next;
  }

  if (rem > 0) {
    String sig = signalElement(rate, pitch, volume);
    push(sig);
    pushOffsetMark(pending - sig.length());
    pushWords(text.substring(pos, rem));
    push(kSigEnd);
    pushOffsetMark(-len(kSigEnd));
    pending = 0;
  }
  int64_t e = addModeTags(1, mode) + pending;
  if (e != 0) pushOffsetMark(e);
}
