/*
 * Divides the duration and pitch contours of sig and prosody elements at the end of a phrase, and
 * later places a sig tag behind prosody tags that carry values. Both jobs rely on the fellow
 * links, which lead from a tag to an earlier tag of its element, so walks begin at the latest tag
 * and go back. A split measures text and pauses on both sides of the boundary and rewrites the
 * attributes in place by those shares. The conversion first spreads signal values over an
 * element's tags, then makes the companions.
 */
#include "textproc/qntp_prosody.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"

namespace {

// Fellow chains are never followed further than this, whatever the markup made of them.
const int kMaxLinks = 100;
// The cap also keeps printed times short, at most 3600000.000, where a text such as 1e300 would
// need far more than the 64-byte buffers used for formatting.
const double kMaxSeconds = 3600000.0;
// Longest value of one f0contour pair; a longer field cannot be read.
const size_t kMaxValue = 31;

bool prosodic(QNTP_toxtag *t) {
  const char *n = QNTP_toxtag_name(t);
  return n && (std::strcmp(n, "sig") == 0 || std::strcmp(n, "prosody") == 0);
}

QNTP_toxtoken *owner(QNTP_toxtag *t) { return static_cast<QNTP_toxtoken *>(QNTP_toxtag_get_parent(t)); }

QNTP_toxtoken *tok(QNTP_voidparray *a, int64_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(a, i));
}

// True when following at most kMaxLinks fellows from t reaches target.
bool reaches(QNTP_toxtag *t, QNTP_toxtag *target) {
  for (int i = 0; t && i <= kMaxLinks; ++i, t = QNTP_toxtag_get_fellow(t))
    if (t == target) return true;
  return false;
}

// A number with an optional unit: "ms" milliseconds, anything else seconds. Negative values
// count as 0, and no value is read as more than an hour's worth of thousands.
double seconds_of(const char *text, bool *has_number) {
  *has_number = false;
  if (!text) return 0;
  char *end = nullptr;
  // strtod leaves end at the first unread character, and the unit is looked for from there: 500ms
  // gives 0.5, while 2s and a bare 2 both give 2.
  double v = std::strtod(text, &end);
  if (end == text) return 0;
  *has_number = true;
  while (*end == ' ' || *end == '\t') ++end;
  if (end[0] == 'm' && end[1] == 's') v /= 1000.0;
  // The negated test also turns NaN, which strtod accepts, into 0; infinity falls to the cap
  // below.
  if (!(v >= 0)) v = 0;
  if (v > kMaxSeconds) v = kMaxSeconds;
  return v;
}

double break_seconds(QNTP_toxtag *g) {
  const char *time = QNTP_toxtag_val(g, "time");
  bool num;
  return time ? seconds_of(time, &num) : 0;
}

bool is_break(QNTP_toxtag *g) {
  const char *n = QNTP_toxtag_name(g);
  return n && std::strcmp(n, "break") == 0;
}

// The size of a stretch of an element: chars is the byte length of its norm texts, pause is in
// seconds.
struct Measure {
  int64_t chars = 0;
  double pause = 0;
};

// Characters and pauses over the tokens that carry the tags from t back along its fellows to
// stop (included when include_stop).
Measure measure(QNTP_toxtag *t, QNTP_toxtag *stop, bool include_stop) {
  Measure m;
  for (int i = 0; t && i <= kMaxLinks; ++i, t = QNTP_toxtag_get_fellow(t)) {
    // An excluded stop ends the walk before it is counted, an included one after, so the boundary
    // tag can belong to one side without being counted on the other.
    if (t == stop && !include_stop) break;
    QNTP_toxtoken *k = owner(t);
    const char *norm = QNTP_toxtoken_getnorm(k);
    m.chars += norm ? static_cast<int64_t>(std::strlen(norm)) : 0;
    for (int j = 0; j < QNTP_toxtoken_notags(k); ++j) {
      QNTP_toxtag *g = QNTP_toxtoken_tagidx(k, j);
      if (is_break(g) && QNTP_toxtag_type(g) == QNTP_TAGTYPE_CLOSED) m.pause += break_seconds(g);
    }
    if (t == stop) break;
  }
  return m;
}

// With three decimals, a time below half a millisecond is written as 0.000.
void set_seconds(QNTP_toxtag *g, const char *name, double v) {
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%.3f", v);
  QNTP_toxtag_set_attrib(g, name, -1, buf, len);
}

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Applies fn to every tag from t back along its fellows down to stop (included when asked).
template <typename Fn>
void along(QNTP_toxtag *t, QNTP_toxtag *stop, bool include_stop, Fn fn) {
  for (int i = 0; t && i <= kMaxLinks; ++i, t = QNTP_toxtag_get_fellow(t)) {
    if (t == stop && !include_stop) break;
    fn(t);
    if (t == stop) break;
  }
}

// The factor is in seconds per unit, and 0.01 s of pause is one unit. With a factor of 0.05, a
// break of 0.1 s is 10 units and becomes 0.5 s.
void scale_breaks(QNTP_toxtoken *k, double factor) {
  for (int j = 0; j < QNTP_toxtoken_notags(k); ++j) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(k, j);
    if (is_break(g) && QNTP_toxtag_val(g, "time"))
      set_seconds(g, "time", clamp(break_seconds(g) * factor / 0.01, 0, 300));
  }
}

struct Parts {
  std::string here, rest;
};

// Pitch contour "(P%,V) ..." divided at the boundary.
Parts split_contour(const char *text, int64_t here, int64_t rest, int64_t total) {
  Parts out;
  // The boundary as a percentage of the whole, rounded down: 60 for here 6 and rest 4. The total
  // must be above 0.
  const int64_t B = here * 100 / total;
  std::string last = "+0";
  bool have_here = false, have_rest = false, any = false;
  const char *p = text;
  char value[16];
  float P;
  int used = 0;
  // The %n is reached only after the closing bracket has matched and does not count in the result,
  // so used is reset before each scan and tested after it. A value longer than nine characters
  // leaves the bracket unmatched and ends the loop.
  while (std::sscanf(p, " ( %f%% , %9[^) \t] )%n", &P, value, &used) == 2 && used > 0) {
    any = true;
    p += used;
    used = 0;
    char buf[64];
    if (P <= static_cast<float>(B)) {
      // Positions up to B are stretched over the whole first part: with here 6 of 10, 30% becomes
      // 50%.
      int np = here ? static_cast<int>(P * static_cast<float>(total) / static_cast<float>(here) + 0.5f) : 50;
      std::snprintf(buf, sizeof buf, "(%d%%,%s)", np, value);
      if (have_here) out.here += ' ';
      out.here += buf;
      have_here = true;
      last = value;
    } else {
      // Later positions are scaled by their distance from 100%, which itself stays fixed: with
      // rest 4 of 10, 80% becomes 10 * -20 / 4 + 100 = 50%.
      int np = rest ? static_cast<int>(static_cast<float>(total) * (P - 100.0f) / static_cast<float>(rest) + 100.0f + 0.5f)
                    : 50;
      // The second part opens with the last value before the boundary, so the contour goes on from
      // there; +0 is used when no point came before.
      if (!have_rest) {
        std::snprintf(buf, sizeof buf, "(0%%,%s) ", have_here ? last.c_str() : "+0");
        out.rest += buf;
      } else {
        out.rest += ' ';
      }
      std::snprintf(buf, sizeof buf, "(%d%%,%s)", np, value);
      out.rest += buf;
      have_rest = true;
    }
  }
  if (!any) {
    out.here = out.rest = text;
    return out;
  }
  // With every point before the boundary, the second part just holds the last value; in the
  // opposite case the first part stays at +0.
  if (have_here && !have_rest) out.rest = "(0%," + last + ")";
  if (!have_here && have_rest) out.here = "(0%,+0)";
  return out;
}

// One white-space field of at most kMaxValue bytes; false at the end or for a longer field.
bool field(const char *&p, std::string *out) {
  while (*p && QNTP_is_whitespace(*p)) ++p;
  const char *s = p;
  while (*p && !QNTP_is_whitespace(*p)) ++p;
  // At the end of the text n is 0. The length limit also lets a position and a value fit the
  // 64-byte buffer in split_f0.
  size_t n = static_cast<size_t>(p - s);
  if (n == 0 || n > kMaxValue) return false;
  out->assign(s, n);
  return true;
}

// f0 contour "P V P V ...", divided in integer arithmetic.
Parts split_f0(const char *text, int64_t here, int64_t rest, int64_t total) {
  Parts out;
  const int64_t B = here * 100 / total;
  std::string last = "+0";
  bool have_here = false, have_rest = false, any = false;
  const char *p = text;
  std::string ps, vs;
  while (field(p, &ps) && field(p, &vs)) {
    char *end = nullptr;
    long P = std::strtol(ps.c_str(), &end, 10);
    // The bounds on P keep its product with total well inside 64 bits. A percent sign after the
    // digits does no harm, since strtol stops there.
    if (end == ps.c_str() || P < -1000000 || P > 1000000) break;
    any = true;
    char buf[64];
    if (P <= B) {
      // The mapping is that of split_contour, but the division truncates: here 3 of 7 takes 20 to
      // 140 / 3 = 46, where split_contour rounds to 47.
      int64_t np = here ? total * P / here : 50;
      std::snprintf(buf, sizeof buf, "%lld %s", static_cast<long long>(np), vs.c_str());
      if (have_here) out.here += ' ';
      out.here += buf;
      have_here = true;
      last = vs;
    } else {
      int64_t np = rest ? total * (P - 100) / rest + 100 : 50;
      if (!have_rest)
        out.rest += "0 " + (have_here ? last : std::string("+0")) + " ";
      else
        out.rest += ' ';
      std::snprintf(buf, sizeof buf, "%lld %s", static_cast<long long>(np), vs.c_str());
      out.rest += buf;
      have_rest = true;
    }
  }
  if (!any) {
    out.here = out.rest = text;
    return out;
  }
  if (have_here && !have_rest) out.rest = "0 " + last;
  if (!have_here && have_rest) out.here = "0 +0";
  return out;
}

// T is the element's tag on token last, F its first tag and E its end tag beyond the boundary.
// Tags from T back to F get the first share, those from E back to just after T the second.
void split_tag(QNTP_voidparray *tokens, int32_t last, QNTP_toxtag *T) {
  uint32_t type = QNTP_toxtag_type(T);
  // An element that ends on this token does not cross the boundary.
  if (type == QNTP_TAGTYPE_END || type == QNTP_TAGTYPE_CLOSED) return;
  QNTP_toxtag *F = T;
  if (type == QNTP_TAGTYPE_MID) {
    for (int i = 0; i < kMaxLinks && F && QNTP_toxtag_type(F) != QNTP_TAGTYPE_START; ++i)
      F = QNTP_toxtag_get_fellow(F);
    if (!F || QNTP_toxtag_type(F) != QNTP_TAGTYPE_START) return;
  }
  QNTP_toxtag *E = nullptr;
  const int64_t n = QNTP_voidparray_sz(tokens);
  if (type != QNTP_TAGTYPE_STARTEND) {
    for (int64_t i = last + 1; i < n && !E; ++i) {
      QNTP_toxtoken *k = tok(tokens, i);
      for (int j = 0; j < QNTP_toxtoken_notags(k) && !E; ++j) {
        QNTP_toxtag *g = QNTP_toxtoken_tagidx(k, j);
        // Other elements may end first, so the end tag must lead back to T. If none does, E stays
        // null and only the tags up to the boundary are rewritten.
        if (QNTP_toxtag_type(g) == QNTP_TAGTYPE_END && prosodic(g) && reaches(g, T)) E = g;
      }
    }
  }
  Measure h = measure(T, F, true);
  Measure r = E ? measure(E, T, false) : Measure();
  // Two sides without text count as equal, which also keeps total above 0 for the divisions below.
  if (h.chars == 0 && r.chars == 0) h.chars = r.chars = 1;
  const int64_t total = h.chars + r.chars;

  const char *name = QNTP_toxtag_name(T);
  const char *rate_text = QNTP_toxtag_val(T, "rate");
  if (name && std::strcmp(name, "sig") == 0 && rate_text) {
    bool num;
    char *end = nullptr;
    double rate = std::strtod(rate_text, &end);
    num = end != rate_text;
    if (num && rate != 0) {
      if (!(rate > 0.3)) rate = 0.3;
      if (rate > 3.0) rate = 3.0;
      int64_t from = last;
      QNTP_toxtoken *ft = owner(F);
      // If the token of the first tag is not in the list, only token last is treated.
      for (int64_t i = last; i >= 0; --i)
        if (tok(tokens, i) == ft) {
          from = i;
          break;
        }
      for (int64_t i = from; i <= last; ++i) {
        QNTP_toxtoken *k = tok(tokens, i);
        for (int j = 0; j < QNTP_toxtoken_notags(k); ++j) {
          QNTP_toxtag *g = QNTP_toxtoken_tagidx(k, j);
          // A pause of 0.5 s at rate 2 becomes 0.25 s; the floor of 0.002 s keeps a pause from
          // being written as 0.000.
          if (is_break(g) && QNTP_toxtag_val(g, "time"))
            set_seconds(g, "time", clamp(break_seconds(g) / rate, 0.002, 300));
        }
      }
    }
  }

  const char *duration = QNTP_toxtag_val(T, "duration");
  if (duration) {
    bool num;
    double d = seconds_of(duration, &num);
    // A byte of text and 0.01 s of pause are one unit each. For 2 s over 10 bytes and a 0.1 s
    // pause here and 20 bytes beyond, there are 40 units of 0.05 s.
    double units = static_cast<double>(total) + h.pause / 0.01 + r.pause / 0.01;
    double factor = units > 0 ? d / units : 0;
    if (factor < 0) factor = 0;
    // The first part's duration covers its text alone, because its breaks are scaled separately:
    // 0.5 s each in that example.
    double here_d = static_cast<double>(h.chars) * factor;
    along(T, F, true, [&](QNTP_toxtag *g) {
      set_seconds(g, "duration", here_d);
      scale_breaks(owner(g), factor);
    });
    if (E) {
      // Breaks beyond the boundary are not rescaled here, so their share stays in the duration;
      // the example leaves 1 s, making 2 s in all.
      double rest_d = (static_cast<double>(r.chars) + r.pause / 0.01) * factor;
      along(E, T, false, [&](QNTP_toxtag *g) { set_seconds(g, "duration", rest_d); });
    }
  }

  for (const char *attr : {"contour", "f0contour"}) {
    const char *v = QNTP_toxtag_val(T, attr);
    if (!v) continue;
    std::string text = v;  // the attribute is rewritten below
    Parts parts = attr[0] == 'c' ? split_contour(text.c_str(), h.chars, r.chars, total)
                                 : split_f0(text.c_str(), h.chars, r.chars, total);
    along(T, F, true, [&](QNTP_toxtag *g) {
      QNTP_toxtag_set_attrib(g, attr, -1, parts.here.data(), static_cast<int>(parts.here.size()));
    });
    if (E)
      along(E, T, false, [&](QNTP_toxtag *g) {
        QNTP_toxtag_set_attrib(g, attr, -1, parts.rest.data(), static_cast<int>(parts.rest.size()));
      });
  }
}

// The rate, pitch and volume of a prosody element as the normalisation rules left them on its
// tags, already in the form of the signal element's attributes: each goes to the companion
// under the signal element's name.
const char *const kSignalValues[][2] = {
    {"sig_rate", "rate"}, {"sig_f0", "f0"}, {"sig_amplitude", "amplitude"}};

bool is_prosody(QNTP_toxtag *t) {
  const char *n = QNTP_toxtag_name(t);
  return n && std::strcmp(n, "prosody") == 0;
}

bool has_signal(QNTP_toxtag *t) {
  for (const auto &v : kSignalValues)
    if (QNTP_toxtag_val(t, v[0])) return true;
  return false;
}

void copy_signal(QNTP_toxtag *from, QNTP_toxtag *to) {
  for (const auto &v : kSignalValues) {
    const char *given = QNTP_toxtag_val(from, v[0]);
    if (given) QNTP_toxtag_set_attrib(to, v[0], -1, given, -1);
  }
}

// The rules test and mark the innermost prosody element of each word, so an element whose words
// lie partly inside another one carries its signal values on its other words only, and its
// companion would begin or end in the middle of the element. The values go to every tag of the
// element on the tokens [from, to) (its earlier tags through the fellow links, then each later
// tag from an earlier one), never past a tag of a token outside them.
void spread_signal(QNTP_voidparray *tokens, int32_t from, int32_t to) {
  std::unordered_set<const void *> here;
  for (int32_t i = from; i < to; ++i) here.insert(tok(tokens, i));
  auto ours = [&](QNTP_toxtag *t) { return t && here.count(QNTP_toxtag_get_parent(t)) != 0; };
  // If only the middle one of three tags has values, the first pass copies them to the earlier tag
  // and the second to the later one.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = from; i < to; ++i) {
      QNTP_toxtoken *k = tok(tokens, i);
      for (int j = 0; j < QNTP_toxtoken_notags(k); ++j) {
        QNTP_toxtag *t = QNTP_toxtoken_tagidx(k, j);
        if (!is_prosody(t)) continue;
        QNTP_toxtag *f = QNTP_toxtag_get_fellow(t);
        if (pass == 0 && has_signal(t)) {
          for (int n = 0; n < kMaxLinks && ours(f) && is_prosody(f); ++n, f = QNTP_toxtag_get_fellow(f))
            if (!has_signal(f)) copy_signal(t, f);
        } else if (pass == 1 && !has_signal(t)) {
          // The nearest earlier tag with values is the source. A tag that already has one of the
          // values is given none of the others.
          for (int n = 0; n < kMaxLinks && ours(f) && is_prosody(f); ++n, f = QNTP_toxtag_get_fellow(f))
            if (has_signal(f)) {
              copy_signal(f, t);
              break;
            }
        }
      }
    }
  }
}

}  // namespace

extern "C" {

int QNTP_prosody_split(QNTP_voidparray *tokens, int32_t last) {
  if (!tokens || last < 0 || last >= static_cast<int64_t>(QNTP_voidparray_sz(tokens))) return 0;
  QNTP_toxtoken *k = tok(tokens, last);
  int done = 0;
  // Nested elements can have several tags on this token, and each is divided on its own.
  for (int j = 0; j < QNTP_toxtoken_notags(k); ++j) {
    QNTP_toxtag *t = QNTP_toxtoken_tagidx(k, j);
    if (!prosodic(t)) continue;
    split_tag(tokens, last, t);
    done = 1;
  }
  return done;
}

int32_t QNTP_prosody_convert(QNTP_toxpool *pool, QNTP_voidparray *tokens, int32_t from, int32_t to,
                             QNTP_prosody_relative_fn relative) {
  if (!tokens) return 0;
  int64_t n = QNTP_voidparray_sz(tokens);
  if (from < 0) from = 0;
  if (to > n) to = static_cast<int32_t>(n);
  int32_t made = 0;
  try {
    spread_signal(tokens, from, to);
  } catch (...) {
    // Without memory for the set the values stay where the rules left them.
  }
  for (int32_t i = from; i < to; ++i) {
    QNTP_toxtoken *k = tok(tokens, i);
    for (int j = 0; j < QNTP_toxtoken_notags(k); ++j) {
      QNTP_toxtag *t = QNTP_toxtoken_tagidx(k, j);
      const char *name = QNTP_toxtag_name(t);
      if (!name || std::strcmp(name, "prosody") != 0) continue;
      const char *contour = QNTP_toxtag_val(t, "contour");
      const char *duration = QNTP_toxtag_val(t, "duration");
      bool signal = false;
      for (const auto &v : kSignalValues) signal = signal || QNTP_toxtag_val(t, v[0]);
      if (!contour && !duration && !signal) continue;
      std::string value;
      const char *attr = nullptr;
      // A contour takes precedence: the companion of a tag with both gets no duration.
      if (contour) {
        attr = "f0contour";
        const char *p = contour;
        float P;
        char v[16];
        int used = 0;
        bool first = true;
        while (std::sscanf(p, " ( %f%% , %9[^) \t] )%n", &P, v, &used) == 2 && used > 0) {
          p += used;
          used = 0;
          P = P < 0 ? 0 : (P > 100 ? 100 : P);
          char rel[256];
          if (relative) {
            int w = relative(v, 0, rel, sizeof rel);
            // A failed or overlong conversion yields an empty value, and the terminator stays
            // inside rel.
            if (w < 0 || w >= static_cast<int>(sizeof rel)) w = 0;
            rel[w] = 0;
          } else {
            std::snprintf(rel, sizeof rel, "%s", v);
          }
          // A first point after 0% gets a neutral start in front. Without relative, (20%,+10)
          // (80%,-5) becomes 0% +0 20% +10 80% -5.
          if (first && P > 0) value += "0% +0 ";
          if (!first) value += ' ';
          char buf[300];
          std::snprintf(buf, sizeof buf, "%d%% %s", static_cast<int>(P + 0.5f), rel);
          value += buf;
          first = false;
        }
      } else if (duration) {
        attr = "duration";
        bool num;
        double d = seconds_of(duration, &num);
        if (num) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.3f", d);
          value = buf;
        }
      }
      QNTP_toxtag *sig = QNTP_toxpool_tag(pool);
      if (!sig) return made;
      QNTP_toxtag_clear(sig);
      QNTP_toxtag_copy(t, sig);
      QNTP_toxtag_set_name(sig, "sig", 3);
      QNTP_toxtag_clear_attribs(sig);
      // Companions are not linked to one another, nor into the chain of the prosody tags.
      sig->fellow = nullptr;
      if (attr) QNTP_toxtag_set_attrib(sig, attr, -1, value.data(), static_cast<int>(value.size()));
      for (const auto &v : kSignalValues) {
        const char *given = QNTP_toxtag_val(t, v[0]);
        if (given) QNTP_toxtag_set_attrib(sig, v[1], -1, given, -1);
      }
      // The companion goes directly behind its prosody tag, and the extra step of j passes over
      // it. The owner is set only once the token's list holds the tag.
      if (!QNTP_voidparray_insert_item(k->tags, sig, j + 1)) return made;
      sig->owner = k;
      ++j;
      ++made;
    }
  }
  return made;
}

}  // extern "C"
