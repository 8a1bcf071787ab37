// Turns the text form of one data-base object into the payload the container stores for it, by
// reading the text with the object's own reader and writing what that reader built. So a source
// that the engine could not read fails the data build instead of the voice's first load.
//
//   en_objbuild KIND TEXT OUT
//
// KIND is config, phoneset, lexmgr or ltsmgr (payloads that are their text and a NUL; the text is
// still parsed, so that a broken one is refused), or abbrev, homtags, rrules, ccart, sylmax,
// pbreak, postags or nrules (stored binary forms), json (the text, parsed first), or f32table
// (named 32-bit float arrays, as the training scripts export them, to the stored table of
// doubles: a line "qnf32 N", N lines "name count", then the little-endian floats in that order),
// or f32store (the same export to the stored form of float tables, dnn/qndnn_f32table.h, which a
// model uses in place).
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dnn/qndnn_f32table.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_pyholder.h"
#include "foundation/qntp_str2doublearray.h"
#include "foundation/qntp_tpxml.h"
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_ltsmgr.h"
#include "textdata/qntp_maxonset.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_pbreak.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_pos.h"

namespace {

bool slurp(const char *path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool spill(const char *path, const char *data, size_t n) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

int fail(const char *kind, const char *path, const char *why) {
  std::fprintf(stderr, "en_objbuild: %s \"%s\": %s\n", kind, path, why);
  return 1;
}

// Payloads held through a fixed buffer: ask the size with NULL, then write.
template <typename T, typename W>
int via_fixedbuf(T *obj, W write, std::vector<char> &out) {
  int64_t size = write(obj, nullptr);
  if (size <= 0 || size > 0x7fffffff) return 0;
  QNTP_fixedbuf *b = QNTP_fixedbuf_new(static_cast<uint32_t>(size));
  if (!b) return 0;
  int ok = write(obj, b) > 0;
  if (ok) out.assign(reinterpret_cast<char *>(b->data), reinterpret_cast<char *>(b->data) + b->size);
  QNTP_fixedbuf_delete(b);
  return ok;
}

template <typename T, typename W>
int via_holder(T *obj, W write, std::vector<char> &out) {
  uint64_t size = write(obj, nullptr);
  if (size == 0 || size > 0x7fffffff) return 0;
  out.assign(static_cast<size_t>(size), 0);
  QNTPPy_holder h = {size, out.data()};
  write(obj, &h);
  return 1;
}

// The exported float tables: every count is checked against the bytes there are.
QNTP_str2doublearray *read_f32table(const std::string &data) {
  std::size_t at = data.find('\n');
  unsigned long n = 0;
  if (at == std::string::npos || std::sscanf(data.c_str(), "qnf32 %lu", &n) != 1 || n > 100000)
    return nullptr;
  std::vector<std::pair<std::string, uint64_t>> names;
  uint64_t total = 0;
  for (unsigned long i = 0; i < n; ++i) {
    std::size_t end = data.find('\n', at + 1);
    if (end == std::string::npos) return nullptr;
    std::string line = data.substr(at + 1, end - at - 1);
    std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) return nullptr;
    unsigned long long count = std::strtoull(line.c_str() + blank + 1, nullptr, 10);
    if (count > 0x7fffffffull) return nullptr;
    names.emplace_back(line.substr(0, blank), count);
    total += count;
    at = end;
  }
  if (data.size() - (at + 1) != total * 4) return nullptr;
  QNTP_str2doublearray *table = QNTP_str2doublearray_new();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + at + 1;
  for (const auto &entry : names) {
    QNTP_doublearray *values = QNTP_doublearray_new();
    for (uint64_t k = 0; k < entry.second; ++k, p += 4) {
      uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      float f;
      std::memcpy(&f, &bits, 4);
      QNTP_doublearray_add(values, static_cast<double>(f));
    }
    uint32_t added = QNTP_str2doublearray_add(table, entry.first.c_str(),
                                              static_cast<int32_t>(entry.first.size()), values);
    QNTP_doublearray_delete(values);
    if (added == 0 || added == 0xFFFFFFFFu) {
      QNTP_str2doublearray_delete(table);
      return nullptr;
    }
  }
  return table;
}

// The exported float tables as the stored form of float tables: every count checked against the
// bytes there are, the floats taken as they are.
bool f32_store(const std::string &data, std::vector<char> &out) {
  std::size_t at = data.find('\n');
  unsigned long n = 0;
  if (at == std::string::npos || std::sscanf(data.c_str(), "qnf32 %lu", &n) != 1 || n == 0 ||
      n > 100000)
    return false;
  std::vector<std::string> names;
  std::vector<uint64_t> counts;
  uint64_t total = 0;
  for (unsigned long i = 0; i < n; ++i) {
    std::size_t end = data.find('\n', at + 1);
    if (end == std::string::npos) return false;
    std::string line = data.substr(at + 1, end - at - 1);
    std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) return false;
    unsigned long long count = std::strtoull(line.c_str() + blank + 1, nullptr, 10);
    if (count == 0 || count > 0x7fffffffull) return false;
    names.push_back(line.substr(0, blank));
    counts.push_back(count);
    total += count;
    at = end;
  }
  if (data.size() - (at + 1) != total * 4) return false;
  std::vector<std::vector<float>> values(n);
  std::vector<const char *> keys(n);
  std::vector<const float *> arrays(n);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + at + 1;
  for (unsigned long i = 0; i < n; ++i) {
    values[i].resize(counts[i]);
    for (uint64_t k = 0; k < counts[i]; ++k, p += 4) {
      uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      std::memcpy(&values[i][k], &bits, 4);
    }
    keys[i] = names[i].c_str();
    arrays[i] = values[i].data();
  }
  const uint64_t size =
      QNDNN_f32table_write(keys.data(), arrays.data(), counts.data(), static_cast<uint32_t>(n), nullptr);
  if (size == 0 || size > 0x7fffffff) return false;
  out.assign(static_cast<size_t>(size), 0);
  QNDNN_f32table_write(keys.data(), arrays.data(), counts.data(), static_cast<uint32_t>(n), out.data());
  // The builder reads what it wrote as the engine will.
  QNDNN_f32table *check = QNDNN_f32table_read(out.data(), out.size(), 0);
  bool ok = check && QNDNN_f32table_sz(check) == n;
  QNDNN_f32table_delete(check);
  return ok;
}

// What the build says of a text that the kind's reader cannot take, as the checks below say it.
const char *not_readable(const std::string &kind) {
  static const std::pair<const char *, const char *> kSaid[] = {
      {"config", "does not read as that kind of object"}, {"phoneset", "does not read as that kind of object"},
      {"lexmgr", "does not read as that kind of object"}, {"ltsmgr", "does not read as that kind of object"},
      {"json", "not JSON"},                               {"abbrev", "no abbreviations"},
      {"homtags", "no word and value lines"},             {"rrules", "no word and value lines"},
      {"ccart", "not a compact model text"},              {"sylmax", "not an onset and nucleus text"},
      {"pbreak", "not a break table text"},               {"postags", "not a part-of-speech text"},
      {"nrules", "not a rule set"}};
  for (const auto &k : kSaid)
    if (kind == k.first) return k.second;
  return "not readable";
}

// Depth of the elements an XML text leaves open at its end, by the engine's own tokenizer; -1
// when it holds no element at all.
int open_elements(const std::string &text) {
  struct Depth {
    int depth = 0, seen = 0;
  } d;
  QNTP_tpxml *x = QNTP_tpxml_new();
  if (!x) return -1;
  QNTP_tpxml_set_userdata(x, &d);
  QNTP_tpxml_set_element_handler(
      x,
      [](void *u, const char *, const char **) {
        Depth *p = static_cast<Depth *>(u);
        ++p->depth;
        ++p->seen;
        return 1;
      },
      [](void *u, const char *) {
        --static_cast<Depth *>(u)->depth;
        return 1;
      });
  QNTP_tpxml_parse(x, text.c_str(), static_cast<int>(text.size()), 1);
  QNTP_tpxml_delete(x);
  return d.seen ? d.depth : -1;
}

// The readers take what a text holds and pass over what they cannot read, as the engine must
// when it loads a data base. A source for the data base must be whole: a text that is empty,
// that ends inside a line (every source ends with a line end) or, for XML, that leaves an
// element open was cut short, and the object would quietly lack the rest.
std::string cut_short(const std::string &kind, const std::string &text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "the text is empty";
  if (text.back() != '\n') return "the text ends inside a line: it was cut short";
  if (kind == "config" || kind == "nrules") {
    const int open = open_elements(text);
    if (open < 0) return "the text holds no element";
    if (open > 0) return "the text ends inside an element: it was cut short";
  }
  return "";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: en_objbuild KIND TEXT OUT\n"
                 "KIND: config phoneset lexmgr ltsmgr abbrev homtags rrules ccart sylmax pbreak\n"
                 "      postags nrules json f32table f32store\n");
    return 2;
  }
  std::string kind = argv[1];
  const char *in = argv[2], *outpath = argv[3];
  std::string text;
  if (!slurp(in, text)) return fail(argv[1], in, "cannot read");
  std::vector<char> out;
  if (kind == "f32store") {
    if (!f32_store(text, out)) return fail(argv[1], in, "not a table of named float arrays");
    return spill(outpath, out.data(), out.size()) ? 0 : fail(argv[1], outpath, "cannot write");
  }
  if (kind == "f32table") {
    QNTP_str2doublearray *table = read_f32table(text);
    if (!table) return fail(argv[1], in, "not a table of named float arrays");
    uint64_t size = QNTP_str2doublearray_write_sz(table);
    out.assign(static_cast<size_t>(size), 0);
    bool ok = size > 0 && QNTP_str2doublearray_write(table, out.data(), 0) != nullptr;
    QNTP_str2doublearray_delete(table);
    if (!ok) return fail(argv[1], in, "cannot be stored");
    return spill(outpath, out.data(), out.size()) ? 0 : fail(argv[1], outpath, "cannot write");
  }
  if (text.find('\0') != std::string::npos) return fail(argv[1], in, "holds a NUL byte");
  const std::string shortfall = cut_short(kind, text);
  if (!shortfall.empty()) return fail(argv[1], in, (std::string(not_readable(kind)) + ": " + shortfall).c_str());

  if (kind == "config" || kind == "phoneset" || kind == "lexmgr" || kind == "ltsmgr") {
    bool ok = false;
    if (kind == "config") {
      // The one text serves both roots; the data base side must at least see its load list.
      QNTP_config *tp = QNTP_config_new("tpconfig", -1);
      ok = tp && QNTP_config_load(tp, text.c_str(), static_cast<int>(text.size())) &&
           QNTP_config_lookup_n(tp, "phrasing", 8) > 0;
      QNTP_config_delete(tp);
    } else if (kind == "phoneset") {
      QNTP_phoneset *set = QNTP_phoneset_new();
      ok = set && QNTP_phoneset_load_file(set, text.c_str()) && QNTP_phoneset_nr_phones(set) > 0;
      QNTP_phoneset_delete(set);
    } else if (kind == "lexmgr") {
      QNTP_lexmgr *m = QNTP_deserialise_lexmgr(text.c_str());
      ok = m && QNTP_lexmgr_sz(m) > 0;
      QNTP_lexmgr_delete(m);
    } else {
      QNTP_ltsmgr *m = QNTP_deserialise_ltsmgr(text.c_str());
      ok = m && QNTP_ltsmgr_sz(m) > 0;
      QNTP_ltsmgr_delete(m);
    }
    if (!ok) return fail(argv[1], in, "does not read as that kind of object");
    out.assign(text.begin(), text.end());
    out.push_back('\0');
  } else if (kind == "json") {
    cJSON *tree = cJSON_Parse(text.c_str());
    if (!tree) return fail(argv[1], in, "not JSON");
    cJSON_Delete(tree);
    out.assign(text.begin(), text.end());
  } else if (kind == "abbrev") {
    // Read as the user files are, so that the built-in list and a user's list mean the same.
    FILE *f = std::fopen(in, "rb");
    QNTP_abbdict *d = f ? QNTP_abbrev_loadcustom(f, -1) : nullptr;
    if (f) std::fclose(f);
    if (!d || QNTP_abbdict_sz(d) == 0) {
      QNTP_abbdict_delete(d);
      return fail(argv[1], in, "no abbreviations");
    }
    int ok = via_fixedbuf(d, QNTPPy_abbrev_write, out);
    QNTP_abbdict_delete(d);
    if (!ok) return fail(argv[1], in, "cannot be stored");
  } else if (kind == "homtags" || kind == "rrules") {
    QNTP_hashstrarray *m = QNTP_deserialise_hashstrarray(text.c_str());
    if (!m || QNTP_hashstrarray_sz(m) == 0) {
      QNTP_hashstrarray_delete(m);
      return fail(argv[1], in, "no word and value lines");
    }
    uint64_t size = QNTP_hashstrarray_write_sz(m);
    out.assign(static_cast<size_t>(size), 0);
    bool ok = size > 0 && QNTP_hashstrarray_write(m, out.data(), 0) != out.data();
    QNTP_hashstrarray_delete(m);
    if (!ok) return fail(argv[1], in, "cannot be stored");
  } else if (kind == "ccart") {
    QNTP_ccart *m = QNTP_deserialise_ccart_n(text.c_str(), static_cast<int64_t>(text.size()));
    if (!m) return fail(argv[1], in, "not a compact model text");
    int ok = via_holder(m, QNTPPy_ccart_write, out);
    QNTP_ccart_delete(m);
    if (!ok) return fail(argv[1], in, "cannot be stored");
  } else if (kind == "sylmax") {
    QNTP_maxonset *m = QNTP_deserialise_maxonset(text.c_str());
    if (!m) return fail(argv[1], in, "not an onset and nucleus text");
    int ok = via_fixedbuf(m, QNTPPy_maxonset_write, out);
    QNTP_maxonset_delete(m);
    if (!ok) return fail(argv[1], in, "cannot be stored");
  } else if (kind == "pbreak") {
    QNTP_pbreak *t = QNTP_deserialise_pbreak(text.c_str());
    if (!t) return fail(argv[1], in, "not a break table text");
    int ok = via_fixedbuf(t, QNTPPy_pbreak_write, out);
    QNTP_pbreak_delete(t);
    if (!ok) return fail(argv[1], in, "cannot be stored");
  } else if (kind == "postags") {
    QNTP_pos *p = QNTP_deserialise_pos(text.c_str());
    if (!p) return fail(argv[1], in, "not a part-of-speech text");
    int ok = via_fixedbuf(p, QNTPPy_postags_write, out);
    QNTP_pos_delete(p);
    if (!ok) return fail(argv[1], in, "cannot be stored");
  } else if (kind == "nrules") {
    QNTP_nrules *rs = QNTP_nrules_readxml(in);
    if (!rs) return fail(argv[1], in, "not a rule set");
    int ok = via_holder(rs, QNTPPy_nrules_write, out);
    QNTP_nrules_delete(rs);
    if (!ok) return fail(argv[1], in, "cannot be stored");
  } else {
    std::fprintf(stderr, "en_objbuild: unknown kind \"%s\"\n", argv[1]);
    return 2;
  }
  if (!spill(outpath, out.data(), out.size())) return fail(argv[1], outpath, "cannot write");
  return 0;
}
