// The dnnsetup reader: input features, their question sets (listed, or generated from the IPA
// phone set), voice-level features and value maps, read from XML through the engine's tokenizer.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "textdata/qntp_tpdb.h"
#include "unitsel/qndr_dnnmgr.h"
#include "unitsel/qndr_dnnmgr_internal.h"

using qn::dnnmgr::add_tokens;
using qn::dnnmgr::last_qs;
using qn::dnnmgr::qs_add;
using qn::dnnmgr::qs_add_value;

namespace {

// Names the child element of a "qsgen" whose text is being collected. None makes sub_text and
// end_sub ignore whatever arrives, which is how a refused child is dropped.
enum class Sub { None, Required, Exclude, Extra, Map };
// kIdentity makes a new question set per phone or extra token; the other three fill a single set
// that generate creates before it walks the phones.
enum GenType { kIdentity, kSelector, kMap, kEmbedding };

// Met when a phone has at least one of the listed features at this position. An empty list is met
// by no phone, so it shuts out the whole phone set.
struct Requirement {
  int pos;                        // 0 onset, 1 offset
  std::vector<int32_t> features;  // phone-set feature numbers, from 1
};

// Gives phones with this feature at this position the value. The order of the keys matters,
// because generate stops at the first key that fits a phone.
struct MapKey {
  int pos;
  int32_t feature;
  float value;
};

// One "qsgen" element while it is read.
struct QsGen {
  std::string name;
  bool phoneset = false;
  int type = 0;  // 0 float, 1 int, 2 bool
  GenType gentype = kIdentity;
  std::string embedding;
  bool has_embedding = false;
  std::vector<Requirement> required;
  // Indexed by position, 0 onset and 1 offset; a single match in either list is enough to drop a
  // phone.
  std::vector<int32_t> exclude[2];
  std::string extra;
  std::vector<MapKey> keys;
};

}  // namespace

// Parsing state shared by the three tokenizer callbacks. It hangs on the manager and is reused
// from one document to the next, so a new field that describes a position inside a document must
// also be reset in QNDR_dnnmgr_add_dnnmgr.
struct QNDR_dnnmgr_reader {
  QNDR_dnnmgr *mgr = nullptr;
  QNTP_tpxml *parser = nullptr;
  int qset_depth = 0;
  QNDR_dnnfeat *current = nullptr;  // the selection stays after "feat" and "qset" end
  std::unique_ptr<QsGen> gen;       // a "qsgen" being read, or none
  // Counts nested "qsgen" tags, including refused ones, so that end tags stay balanced; it can be
  // above 0 while gen is empty.
  int qsgen_depth = 0;
  int32_t map = -1;                 // the value map being read
  int map_depth = 0;
  std::string token;                // character data outside a "qsgen"
  Sub sub = Sub::None;
  int sub_pos = 0;
  float sub_value = 0.0f;
  std::string sub_text;
  bool failed = false;              // memory ran out
};

namespace {

// The engine's comparison returns nonzero for equal strings, the reverse of strcmp.
bool is(const char *a, const char *b) { return QNTP_strcmp_nocase(a, b) != 0; }

// The attribute's value (names compared without case), or NULL.
const char *attr(const char **atts, const char *name) {
  // The list holds name and value in turn and ends with a null name, hence the step of two.
  for (const char **a = atts; a && a[0] && a[1]; a += 2)
    if (is(a[0], name)) return a[1];
  return nullptr;
}

void error(const char *text) { QNTP_errout_write(text, -1); }

void errorf(const char *format, const char *value) { QNTP_errout_printf(format, value ? value : ""); }

float to_float(const char *text) { return text ? std::strtof(text, nullptr) : 0.0f; }

// The cast matters because isspace is undefined for negative values, which bytes above 127 become
// where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Calls f with each run of characters between whitespace, so blank text gives no call and leading
// or trailing blanks give no empty token.
template <class F>
void for_each_token(const std::string &text, F &&f) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j > i) f(text.substr(i, j - i));
    i = j;
  }
}

// The phone-set feature number of a name, compared without case; 0 when none.
int32_t feature_number(const QNTP_phoneset *ipa, const std::string &name) {
  const int32_t n = QNTP_phoneset_nr_features(ipa);
  for (int32_t k = 1; k <= n; ++k)
    if (is(QNTP_phoneset_featurename(ipa, k), name.c_str())) return k;
  return 0;
}

// Names in element text are separated by whitespace, so a feature name that itself contains a
// blank is written with underscores and turned back here before the lookup.
std::string blanks_for_underscores(std::string s) {
  for (char &c : s)
    if (c == '_') c = ' ';
  return s;
}

// Hands the gathered text to the selected feature. Gathering first keeps a token whole when the
// tokenizer delivers it in several pieces.
void flush_token(QNDR_dnnmgr_reader *r) {
  if (r->token.empty()) return;
  add_tokens(r->current, r->token.data(), static_cast<int64_t>(r->token.size()));
  r->token.clear();
}

// Handles a "feat" outside any "qset", which creates a feature. A missing min or max becomes 0,
// and "continuous" takes true, false or a number, where nonzero means true.
void define_feat(QNDR_dnnmgr_reader *r, const char **atts) {
  const char *name = attr(atts, "name");
  if (!name) {
    error("ERROR: dnn feat has no name set\n");
    return;
  }
  int32_t continuous = 0;
  if (const char *c = attr(atts, "continuous")) {
    if (is(c, "true"))
      continuous = 1;
    else if (is(c, "false"))
      continuous = 0;
    else
      continuous = QNTP_atoi(c, -1) != 0 ? 1 : 0;
  }
  QNDR_dnnfeat *f = qn::dnnmgr::feat_new(name, continuous, to_float(attr(atts, "min")), to_float(attr(atts, "max")));
  // The list owns the feature once the add succeeds; until then it has to be deleted here.
  if (!f || !QNTP_voidparray_add(r->mgr->feats, f)) {
    QNDR_dnnfeat_delete(f);
    r->failed = true;
  }
}

// Handles a "feat" inside a "qset", which picks an existing feature by name without regard to
// case; the first match wins.
void select_feat(QNDR_dnnmgr_reader *r, const char **atts) {
  const char *name = attr(atts, "name");
  // Clearing first means an unknown name leaves no selection, so the question sets that follow are
  // refused instead of landing on the previous feature.
  r->current = nullptr;
  const uint32_t n = QNTP_voidparray_sz(r->mgr->feats);
  for (uint32_t i = 0; name && i < n && !r->current; ++i) {
    auto *f = static_cast<QNDR_dnnfeat *>(QNTP_voidparray_idx(r->mgr->feats, i));
    if (is(f->name, name)) r->current = f;
  }
  // An unknown name is recorded once, however often the document repeats it.
  if (!r->current && name && !QNTP_strarray_has_str(r->mgr->missing, name, -1))
    QNTP_strarray_add(r->mgr->missing, name, -1);
}

// Reads the attributes into a fresh QsGen. On an error gen stays empty while the depth stays
// raised, so the children are skipped and the end tag generates nothing.
void start_qsgen(QNDR_dnnmgr_reader *r, const char **atts) {
  if (r->qsgen_depth++ > 0) {
    error("ERROR: 'qsgen' cannot be a child of 'qsgen'\n");
    return;
  }
  if (!r->current) {
    error("ERROR: 'qsgen' must be a child of 'feat'\n");
    return;
  }
  auto gen = std::make_unique<QsGen>();
  const char *name = attr(atts, "name");
  // Without its own name the generated set takes the name of the feature.
  gen->name = name ? name : r->current->name;
  const char *set = attr(atts, "set");
  // Compared with case, unlike the other attribute values here. Without this match, generate adds
  // nothing at all, not even the extra tokens.
  gen->phoneset = set && std::strcmp(set, "phoneset") == 0;
  if (const char *type = attr(atts, "type")) {
    if (is(type, "float")) {
      gen->type = 0;
    } else if (is(type, "int")) {
      gen->type = 1;
    } else if (is(type, "bool")) {
      gen->type = 2;
    } else {
      errorf("ERROR: unknown map type: %s\n", type);
      return;
    }
  }
  if (const char *g = attr(atts, "gentype")) {
    if (is(g, "identity")) {
      gen->gentype = kIdentity;
    } else if (is(g, "selector")) {
      gen->gentype = kSelector;
    } else if (is(g, "map")) {
      gen->gentype = kMap;
    } else if (is(g, "embedding")) {
      gen->gentype = kEmbedding;
    } else {
      errorf("ERROR: unknown generator type: %s\n", g);
      return;
    }
  }
  if (const char *e = attr(atts, "embedding")) {
    gen->embedding = e;
    gen->has_embedding = true;
  }
  // Stored last, so a generator with an unknown type or gentype is dropped whole.
  r->gen = std::move(gen);
}

// Opens a child of the current generator. The depth test ignores children of a nested "qsgen",
// which would otherwise alter the outer one.
void start_sub(QNDR_dnnmgr_reader *r, Sub sub, const char **atts) {
  if (!r->gen || r->qsgen_depth != 1) return;
  // Reset before the position is checked, so that after an unknown position the child's text and
  // end tag have no effect.
  r->sub = Sub::None;
  r->sub_text.clear();
  if (sub == Sub::Required || sub == Sub::Exclude || sub == Sub::Map) {
    const char *pos = attr(atts, "pos");
    if (pos && is(pos, "onset")) {
      r->sub_pos = 0;
    } else if (pos && is(pos, "offset")) {
      r->sub_pos = 1;
    } else {
      // "map" elements name their position the same way as the requirements.
      error("ERROR: qsgen requirement has unknown position\n");
      return;
    }
  }
  if (sub == Sub::Map) {
    const char *value = attr(atts, "value");
    // The value is held as a float whatever the declared type. For bool, "true" gives 1, "false"
    // or no attribute gives 0, and a number such as "7" gives 1.
    switch (r->gen->type) {
      case 1: r->sub_value = static_cast<float>(QNTP_atoi(value ? value : "", -1)); break;
      case 2:
        r->sub_value = !value ? 0.0f
                       : is(value, "true") ? 1.0f
                       : is(value, "false") ? 0.0f
                       : (QNTP_atoi(value, -1) != 0 ? 1.0f : 0.0f);
        break;
      default: r->sub_value = to_float(value);
    }
  }
  r->sub = sub;
}

void sub_text(QNDR_dnnmgr_reader *r, const char *text, int length) {
  if (r->sub == Sub::None || length <= 0) return;
  if (r->sub == Sub::Required || r->sub == Sub::Exclude) {
    // Pieces of a requirement are joined with a blank unless a hyphen stands at the seam. "front",
    // "-", "vowel" becomes "front-vowel", one token, while "front", "vowel" becomes "front vowel",
    // two tokens. Extra and map text is appended as it comes.
    const bool glue = text[0] == '-' || (!r->sub_text.empty() && r->sub_text.back() == '-');
    if (!r->sub_text.empty() && !glue) r->sub_text += ' ';
  }
  r->sub_text.append(text, static_cast<size_t>(length));
}

void end_sub(QNDR_dnnmgr_reader *r) {
  const Sub sub = r->sub;
  // Closed before the work starts, so text between this end tag and the next child is ignored.
  r->sub = Sub::None;
  QsGen *g = r->gen.get();
  if (!g || sub == Sub::None) return;
  const QNTP_phoneset *ipa = r->mgr->ipa;
  switch (sub) {
    case Sub::Required:
    case Sub::Exclude: {
      std::vector<int32_t> features;
      for_each_token(r->sub_text, [&](const std::string &t) {
        const std::string name = blanks_for_underscores(t);
        const int32_t n = QNTP_phoneset_nr_features(ipa);
        // Collects every feature number with this name, where feature_number stops at the first. A
        // name that matches nothing is dropped without a message.
        for (int32_t k = 1; k <= n; ++k)
          if (is(QNTP_phoneset_featurename(ipa, k), name.c_str())) features.push_back(k);
      });
      // Each "required" element stays a separate condition that must hold, while "exclude"
      // elements are merged into one list per position.
      if (sub == Sub::Required)
        g->required.push_back({r->sub_pos, std::move(features)});
      else
        g->exclude[r->sub_pos].insert(g->exclude[r->sub_pos].end(), features.begin(), features.end());
      break;
    }
    case Sub::Extra:
      // The blank keeps the last token of one "extra" element apart from the first token of the
      // next.
      if (!g->extra.empty()) g->extra += ' ';
      g->extra += r->sub_text;
      break;
    case Sub::Map:
      for_each_token(r->sub_text, [&](const std::string &t) {
        // Feature numbers start at 1, so 0 means unknown and adds no key. Several names in one
        // element become several keys with the same value.
        if (const int32_t k = feature_number(ipa, blanks_for_underscores(t)))
          g->keys.push_back({r->sub_pos, k, r->sub_value});
      });
      break;
    default: break;
  }
  r->sub_text.clear();
}

bool has_feature(const QNTP_phoneset *ipa, int32_t id, int pos, int32_t k) {
  return pos == 0 ? QNTP_phoneset_phone_has_onset_feature(ipa, id, k) != 0
                  : QNTP_phoneset_phone_has_offset_feature(ipa, id, k) != 0;
}

// Requirements combine as "and" of "or": with onset {1, 2} and offset {5}, a phone needs feature 1
// or 2 at its onset and also 5 at its offset. Any excluded feature then still rules it out.
bool excluded(const QsGen &g, const QNTP_phoneset *ipa, int32_t id) {
  for (const Requirement &req : g.required) {
    bool any = false;
    for (int32_t k : req.features) any = any || has_feature(ipa, id, req.pos, k);
    if (!any) return true;
  }
  for (int pos = 0; pos < 2; ++pos)
    for (int32_t k : g.exclude[pos])
      if (has_feature(ipa, id, pos, k)) return true;
  return false;
}

// Makes a set that holds one value and is named after both parts: generator "ph" with phone "a"
// gives "ph-a".
void identity_set(QNDR_dnnmgr_reader *r, const QsGen &g, const std::string &value) {
  const std::string name = g.name + "-" + value;
  QNDR_dnnqs *qs = qs_add(r->current, name.c_str(), nullptr);
  if (!qs || !qs_add_value(qs, value.c_str(), static_cast<int32_t>(value.size()), false, 0.0f)) r->failed = true;
}

// Turns a finished generator into question sets of the selected feature, phones first and extra
// tokens after them. Without a loaded phone set it does nothing.
void generate(QNDR_dnnmgr_reader *r, const QsGen &g) {
  const QNTP_phoneset *ipa = r->mgr->ipa;
  if (!g.phoneset || !ipa || !r->current) return;
  if (g.gentype != kIdentity) {
    const char *embedding = g.gentype == kEmbedding ? (g.has_embedding ? g.embedding.c_str() : "phoneset") : nullptr;
    // The set must exist before any value is added, since the code below reaches it through
    // last_qs. Going on after a failure would put the values into an older set.
    if (!qs_add(r->current, g.name.c_str(), embedding)) {
      r->failed = true;
      return;
    }
  }
  const int32_t phones = QNTP_phoneset_nr_qndrphone(ipa);
  for (int32_t i = 0; i < phones; ++i) {
    const char *symbol = QNTP_phoneset_qndrphone_symbol(ipa, i);
    const int32_t id = QNTP_phoneset_pid_from_qndrphone(ipa, i);
    if (!symbol || excluded(g, ipa, id)) continue;
    const int32_t len = static_cast<int32_t>(std::strlen(symbol));
    switch (g.gentype) {
      case kMap:
        // The first key that fits decides the value, in document order. A phone that fits no key
        // is left out of the set.
        for (const MapKey &key : g.keys)
          if (has_feature(ipa, id, key.pos, key.feature)) {
            qs_add_value(last_qs(r->current), symbol, len, true, key.value);
            break;
          }
        break;
      // The value is the phone's place in the whole phone set, counted from 1, so exclusions leave
      // gaps: with the second of three phones excluded, the others get 1 and 3.
      case kEmbedding: qs_add_value(last_qs(r->current), symbol, len, true, static_cast<float>(i + 1)); break;
      case kIdentity: identity_set(r, g, symbol); break;
      case kSelector: qs_add_value(last_qs(r->current), symbol, len, false, 0.0f); break;
    }
  }
  // Extra tokens bypass the requirements and exclusions, and carry no number of their own even in
  // a map or embedding set.
  for_each_token(g.extra, [&](const std::string &t) {
    if (g.gentype == kIdentity)
      identity_set(r, g, t);
    else
      qs_add_value(last_qs(r->current), t.c_str(), static_cast<int32_t>(t.size()), false, 0.0f);
  });
}

// Up to 64 numbers of a text.
QNTP_doublearray *numbers_of(const char *text) {
  QNTP_doublearray *values = QNTP_doublearray_new();
  if (!values) return nullptr;
  const char *p = text;
  // Stops at the first thing strtod cannot read: "0.5 1 x 2" gives 0.5 and 1. The caller must
  // delete the array.
  for (int n = 0; p && n < QNDR_DNNFX_MAX_SIZE; ++n) {
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    QNTP_doublearray_add(values, v);
    p = end;
  }
  return values;
}

// Builds one voice-level feature from its attributes. "value" and "default" mean the same, and the
// later one wins if both are present.
void read_dnnfx(QNDR_dnnmgr_reader *r, const char **atts) {
  const char *name = nullptr, *text = nullptr, *mapping = nullptr, *offset = nullptr, *scaling = nullptr;
  const char *size_text = nullptr;
  for (const char **a = atts; a && a[0] && a[1]; a += 2) {
    if (is(a[0], "name")) name = a[1];
    else if (is(a[0], "value") || is(a[0], "default")) text = a[1];
    else if (is(a[0], "mapping")) mapping = a[1];
    else if (is(a[0], "offset")) offset = a[1];
    else if (is(a[0], "scaling")) scaling = a[1];
    else if (is(a[0], "size")) size_text = a[1];
  }
  if (!name) {
    error("ERROR: dnnfx has no name set\n");
    return;
  }
  // A missing size means 1. A size out of range is reported and clamped to 1 or the maximum, and
  // the feature is still built.
  int32_t size = size_text ? QNTP_atoi(size_text, -1) : 1;
  if (size < 1) {
    error("ERROR: dnnfx has size set to less than 1\n");
    size = 1;
  } else if (size > QNDR_DNNFX_MAX_SIZE) {
    QNTP_errout_printf("ERROR: dnnfx has size greater than %d, truncating\n", QNDR_DNNFX_MAX_SIZE);
    size = QNDR_DNNFX_MAX_SIZE;
  }
  // An unknown name is only a warning; the feature is created all the same.
  if (QNDR_dnnfx_lookup(name) < 0)
    QNTP_errout_printf("WARN: dnnfx feature '%s' is unknown, using '%s'\n", name, mapping ? "lookup" : "noop");
  QNDR_dnnfx *fx = QNDR_dnnfx_new(name, size, mapping);
  if (!fx || (text && !QNDR_dnnfx_set_default_text(fx, text, -1))) {
    QNDR_dnnfx_delete(fx);
    r->failed = true;
    return;
  }
  const char *lists[2] = {offset, scaling};
  double *targets[2] = {fx->offsets, fx->scalings};
  for (int k = 0; k < 2; ++k) {
    if (!lists[k]) continue;
    const char *p = lists[k];
    // A short list leaves the remaining entries as they were created, and numbers beyond size are
    // ignored. With size 3 and "1 2", entries 0 and 1 are set and entry 2 is untouched.
    for (int32_t j = 0; j < size; ++j) {
      char *end = nullptr;
      const double v = std::strtod(p, &end);
      if (end == p) break;
      targets[k][j] = v;
      p = end;
    }
  }
  // Zero, infinite and NaN scalings are replaced by 1, with one message per entry.
  for (int32_t j = 0; j < size; ++j)
    if (fx->scalings[j] == 0.0 || !std::isfinite(fx->scalings[j])) {
      error("ERROR: dnnfx has scaling set to 0\n");
      fx->scalings[j] = 1.0;
    }
  // Runs after the default text, offsets and scalings have reached their final values.
  QNDR_dnnfx_compute_defaults(fx);
  QNTP_dict *names = r->mgr->dnnfx_names;
  // The first definition of a name is kept and a later one is discarded; this is reported but does
  // not make the load fail.
  if (QNTP_dict_lookup_word(names, name, -1) > 0) {
    QNTP_errout_printf("ERROR: duplicate voice feature names: '%s'.\n", name);
    QNDR_dnnfx_delete(fx);
    return;
  }
  if (QNTP_dict_add_entry(names, name, static_cast<int32_t>(std::strlen(name))) <= 0 || !QNTP_voidparray_add(r->mgr->dnnfx, fx)) {
    QNDR_dnnfx_delete(fx);
    r->failed = true;
  }
}

// Opens a value map. A name seen before, compared with case, reopens that map, so its entries may
// be spread over several elements.
void start_map(QNDR_dnnmgr_reader *r, const char **atts) {
  if (r->map_depth++ > 0) {
    error("ERROR: 'dnnfxmap' cannot be a child of 'dnnfxmap'\n");
    return;
  }
  const char *name = attr(atts, "name");
  if (!name) {
    error("ERROR: 'dnnfxmap' missing required attribute 'name'\n");
    return;
  }
  QNDR_dnnmgr *m = r->mgr;
  // map_names and maps run in parallel: the name at index i belongs to the table at index i, and n
  // is the index a new pair will get.
  const uint32_t n = QNTP_strarray_sz(m->map_names);
  for (uint32_t i = 0; i < n; ++i)
    if (std::strcmp(QNTP_strarray_idx(m->map_names, i), name) == 0) {
      r->map = static_cast<int32_t>(i);
      return;
    }
  QNTP_str2doublearray *table = QNTP_str2doublearray_new();
  if (!table || !QNTP_voidparray_add(m->maps, table)) {
    QNTP_str2doublearray_delete(table);
    r->failed = true;
    return;
  }
  if (!QNTP_strarray_add(m->map_names, name, -1)) {
    // Takes the table out again when its name could not be stored, or the two lists would be out
    // of step from here on.
    QNTP_voidparray_remove_item(m->maps, n);
    QNTP_str2doublearray_delete(table);
    r->failed = true;
    return;
  }
  r->map = static_cast<int32_t>(n);
}

void read_entry(QNDR_dnnmgr_reader *r, const char **atts) {
  // The depth test refuses entries inside a nested "dnnfxmap", which would otherwise go into the
  // outer map.
  if (r->map < 0 || r->map_depth != 1) {
    error("ERROR: 'entry' must be a child of 'dnnfxmap'\n");
    return;
  }
  const char *key = attr(atts, "key"), *val = attr(atts, "val");
  if (!key || !val) {
    error("ERROR: 'entry' missing 'key' or 'val' attribute\n");
    return;
  }
  QNTP_doublearray *values = numbers_of(val);
  auto *table = static_cast<QNTP_str2doublearray *>(QNTP_voidparray_idx(r->mgr->maps, r->map));
  const uint32_t id = values ? QNTP_str2doublearray_add(table, key, -1, values) : 0;
  // 0xFFFFFFFF is the table's answer for a failed add. The number array stays owned by this
  // function and is deleted either way.
  if (!values || id == 0xFFFFFFFFu) r->failed = true;
  QNTP_doublearray_delete(values);
}

// Exceptions are turned into the failed flag here, as in the other two callbacks, so that none
// unwinds through the tokenizer. Parsing then carries on.
int on_start(void *user, const char *name, const char **atts) {
  auto *r = static_cast<QNDR_dnnmgr_reader *>(user);
  try {
    // Pending text belongs to the feature selected before this tag, so it must go out before a
    // "feat" changes the selection.
    if (!r->gen && r->qsgen_depth == 0) flush_token(r);
    // Inside a generator just its own children are recognised. A nested "qsgen" still goes to
    // start_qsgen, which reports it and raises the depth.
    if (r->qsgen_depth > 0) {
      if (is(name, "qsgen")) start_qsgen(r, atts);
      else if (is(name, "required")) start_sub(r, Sub::Required, atts);
      else if (is(name, "exclude")) start_sub(r, Sub::Exclude, atts);
      else if (is(name, "extra")) start_sub(r, Sub::Extra, atts);
      else if (is(name, "map")) start_sub(r, Sub::Map, atts);
      return 0;
    }
    if (is(name, "qset")) {
      ++r->qset_depth;
    } else if (is(name, "feat")) {
      // The same tag has two meanings: inside a "qset" it selects a feature, outside it defines
      // one.
      if (r->qset_depth > 0)
        select_feat(r, atts);
      else
        define_feat(r, atts);
    } else if (is(name, "qs")) {
      if (!r->current) {
        error("ERROR: 'qs' must be a child of 'feat'\n");
      } else if (!qs_add(r->current, attr(atts, "name"), attr(atts, "embedding"))) {
        r->failed = true;
      }
    } else if (is(name, "qsgen")) {
      start_qsgen(r, atts);
    } else if (is(name, "dnnfx")) {
      read_dnnfx(r, atts);
    } else if (is(name, "dnnfxmap")) {
      start_map(r, atts);
    } else if (is(name, "entry")) {
      read_entry(r, atts);
    }
  } catch (...) {
    r->failed = true;
  }
  return 0;
}

int on_end(void *user, const char *name) {
  auto *r = static_cast<QNDR_dnnmgr_reader *>(user);
  try {
    if (r->qsgen_depth > 0) {
      if (is(name, "qsgen")) {
        // Generation waits for the outermost end tag, when the requirements, keys and extra tokens
        // have all been read.
        if (--r->qsgen_depth == 0 && r->gen) {
          generate(r, *r->gen);
          r->gen.reset();
        }
      } else if (is(name, "required") || is(name, "exclude") || is(name, "extra") || is(name, "map")) {
        end_sub(r);
      }
      return 0;
    }
    flush_token(r);
    if (is(name, "qset")) {
      // The test keeps a stray end tag from driving the depth below 0.
      if (r->qset_depth > 0) --r->qset_depth;
    } else if (is(name, "dnnfxmap")) {
      if (r->map_depth > 0 && --r->map_depth == 0) r->map = -1;
    }
  } catch (...) {
    r->failed = true;
  }
  return 0;
}

int on_text(void *user, const char *text, int length) {
  auto *r = static_cast<QNDR_dnnmgr_reader *>(user);
  try {
    if (r->qsgen_depth > 0)
      sub_text(r, text, length);
    else if (length > 0)
      r->token.append(text, static_cast<size_t>(length));
  } catch (...) {
    r->failed = true;
  }
  return 0;
}

// The phone set outlives the database it came from and is released at the end of
// QNDR_dnnmgr_add_dnnmgr. Without a path, or when loading fails, ipa stays null.
void load_phone_set(QNDR_dnnmgr *m) {
  if (!m->tpdb_path) return;
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  if (db && QNTP_tpdb_load(db, m->tpdb_path)) m->ipa = QNTP_tpdb_get_ipa(db);
  QNTP_tpdb_delete(db);
}

}  // namespace

extern "C" {

// Reads one document into the manager; a negative length means the text ends with a zero byte.
// Elements refused with a message do not change the result, which turns 0 when memory runs out.
int QNDR_dnnmgr_add_dnnmgr(QNDR_dnnmgr *mgr, const char *text, int32_t length) {
  if (!mgr || !text) return 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  bool ok = true;
  try {
    if (!mgr->reader) {
      mgr->reader = new QNDR_dnnmgr_reader();
      mgr->reader->mgr = mgr;
      mgr->reader->parser = QNTP_tpxml_new();
      if (!mgr->reader->parser) throw std::bad_alloc();
    }
    QNDR_dnnmgr_reader *r = mgr->reader;
    QNTP_tpxml_reset(r->parser);
    QNTP_tpxml_set_userdata(r->parser, r);
    QNTP_tpxml_set_element_handler(r->parser, on_start, on_end);
    QNTP_tpxml_set_character_data_handler(r->parser, on_text);
    // An earlier document may have stopped in the middle of an element, so the depths, the open
    // generator and the open map are cleared.
    r->token.clear();
    r->qset_depth = 0;
    r->qsgen_depth = 0;
    r->gen.reset();
    r->map = -1;
    r->map_depth = 0;
    r->sub = Sub::None;
    r->failed = false;
    load_phone_set(mgr);
    QNTP_tpxml_parse(r->parser, text, length, 1);
    // Text after the last tag has no later callback to flush it, and it has to be in place before
    // complete runs.
    flush_token(r);
    qn::dnnmgr::complete(mgr);
    ok = !r->failed;
  } catch (...) {
    ok = false;
  }
  // Placed after the try block so that the phone set is released on the exception path too. The
  // pointer is cleared because the manager lives on.
  QNTP_phoneset_delete(mgr->ipa);
  mgr->ipa = nullptr;
  return ok ? 1 : 0;
}

// Keeps its own copy of the path; null removes it. The file is opened at the next
// QNDR_dnnmgr_add_dnnmgr, not here.
void QNDR_dnnmgr_set_tpdbfn(QNDR_dnnmgr *mgr, const char *path) {
  if (!mgr) return;
  QNTP_free(mgr->tpdb_path);
  mgr->tpdb_path = path ? QNTP_strdup(path) : nullptr;
}

}  // extern "C"

void qn::dnnmgr::reader_delete(QNDR_dnnmgr_reader *r) {
  if (!r) return;
  // The parser is a plain pointer and needs its own call; the strings and an unfinished generator
  // go with the reader's destructor.
  QNTP_tpxml_delete(r->parser);
  delete r;
}
