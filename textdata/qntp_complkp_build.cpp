// The encoder of the compressed lookup table: from lexicon lines to a table filled through the
// table's own setters, so that what a builder makes is exactly what the reader checks.
//
// Steps: sort the records by key (stable, byte order); shorten keys and values, each on its own,
// by repeated byte-pair substitution of the most frequent adjacent pair; give every symbol a
// prefix code (Huffman, one tree per side); pack each record as its length, its key length and
// the code bits; group records into blocks by their first index-key bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <queue>
#include <string>
#include <vector>

#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_complkp.h"

namespace {

struct Record {
  std::string key, value;
};

using Seq = std::vector<uint16_t>;

struct Side {
  uint32_t threshold = 0;
  uint8_t first[256] = {0};
  uint8_t second[256] = {0};
  std::vector<Seq> seqs;
  // Code tree: entry 0 is the root; leaves have child1 == 0.
  std::vector<QNTP_complkp_node> nodes;
  std::vector<std::vector<uint8_t>> codes;  // per symbol, bits from the root
};

// Characters become symbols 0..a-1, then each round replaces the most frequent adjacent pair by
// a new symbol, while symbols remain and a pair still occurs twice.
void pair_encode(Side &side, std::vector<Seq> seqs) {
  int charsym[256];
  std::fill(charsym, charsym + 256, -1);
  uint32_t count = 0;
  for (const Seq &s : seqs)
    for (uint16_t c : s)
      if (charsym[c] < 0) charsym[c] = -2;
  for (int c = 0; c < 256; ++c)
    if (charsym[c] == -2) {
      side.first[count] = static_cast<uint8_t>(c);
      charsym[c] = static_cast<int>(count++);
    }
  for (Seq &s : seqs)
    for (uint16_t &c : s) c = static_cast<uint16_t>(charsym[c]);
  // A table always has at least one character symbol, so that the threshold is positive; with
  // all 256 byte values in use no symbol is left for pairs (and the threshold must stay below 256).
  if (count == 0) count = 1;
  if (count > 255) count = 255;
  side.threshold = count;
  std::vector<uint32_t> freq(256 * 256);
  for (uint32_t next = count; next < 256; ++next) {
    std::fill(freq.begin(), freq.end(), 0);
    for (const Seq &s : seqs)
      for (size_t i = 1; i < s.size(); ++i) ++freq[s[i - 1] * 256u + s[i]];
    uint32_t best = 0, bestn = 1;
    for (uint32_t p = 0; p < freq.size(); ++p)
      if (freq[p] > bestn) bestn = freq[p], best = p;
    if (bestn < 2) break;
    uint16_t a = static_cast<uint16_t>(best / 256), b = static_cast<uint16_t>(best % 256);
    side.first[next] = static_cast<uint8_t>(a);
    side.second[next] = static_cast<uint8_t>(b);
    for (Seq &s : seqs) {
      size_t w = 0;
      for (size_t r = 0; r < s.size(); ++r) {
        if (r + 1 < s.size() && s[r] == a && s[r + 1] == b) {
          s[w++] = static_cast<uint16_t>(next);
          ++r;
        } else {
          s[w++] = s[r];
        }
      }
      s.resize(w);
    }
  }
  side.seqs = std::move(seqs);
}

void collect_codes(Side &side, uint32_t node, std::vector<uint8_t> &path) {
  const QNTP_complkp_node &n = side.nodes[node];
  if (n.child1 == 0) {
    side.codes[n.symbol] = path;
    return;
  }
  path.push_back(0);
  collect_codes(side, n.child0, path);
  path.back() = 1;
  collect_codes(side, n.child1, path);
  path.pop_back();
}

// Huffman code over the symbols that occur. The root is always an inner node: with a single
// symbol in use a second, unused leaf is its sibling.
void build_code(Side &side) {
  side.codes.assign(256, {});
  std::vector<uint64_t> freq(256, 0);
  for (const Seq &s : side.seqs)
    for (uint16_t c : s) ++freq[c];
  struct Item {
    uint64_t weight;
    uint32_t order;  // ties broken by creation order: the same input always gives the same code
    int32_t tree;
    bool operator>(const Item &o) const {
      return weight != o.weight ? weight > o.weight : order > o.order;
    }
  };
  // Trees are built in a scratch list and laid out root first afterwards.
  struct Tmp {
    int32_t left = -1, right = -1;
    uint32_t symbol = 0;
  };
  std::vector<Tmp> tmp;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  uint32_t order = 0;
  for (uint32_t s = 0; s < 256; ++s)
    if (freq[s]) {
      tmp.push_back({-1, -1, s});
      heap.push({freq[s], order++, static_cast<int32_t>(tmp.size() - 1)});
    }
  if (heap.empty()) {
    side.nodes.clear();
    return;
  }
  if (heap.size() == 1) {
    uint32_t other = tmp[0].symbol == 0 ? 1 : 0;
    tmp.push_back({-1, -1, other});
    heap.push({0, order++, static_cast<int32_t>(tmp.size() - 1)});
  }
  while (heap.size() > 1) {
    Item a = heap.top();
    heap.pop();
    Item b = heap.top();
    heap.pop();
    tmp.push_back({a.tree, b.tree, 0});
    heap.push({a.weight + b.weight, order++, static_cast<int32_t>(tmp.size() - 1)});
  }
  int32_t root = heap.top().tree;
  // Breadth-first layout: the root at 0, children after their parents, so that no child is 0.
  side.nodes.clear();
  std::vector<int32_t> queue{root};
  side.nodes.push_back({});
  for (size_t q = 0; q < queue.size(); ++q) {
    const Tmp &t = tmp[queue[q]];
    uint32_t at = static_cast<uint32_t>(q);
    if (t.left < 0) {
      side.nodes[at] = {0, 0, t.symbol};
      continue;
    }
    uint32_t l = static_cast<uint32_t>(queue.size());
    queue.push_back(t.left);
    queue.push_back(t.right);
    side.nodes.resize(queue.size());
    side.nodes[at] = {l, l + 1, 0};
  }
  std::vector<uint8_t> path;
  collect_codes(side, 0, path);
}

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t nbits = 0;
  void put(const std::vector<uint8_t> &code) {
    for (uint8_t b : code) {
      if ((nbits & 7) == 0) bytes.push_back(0);
      if (b) bytes.back() |= static_cast<uint8_t>(0x80u >> (nbits & 7));
      ++nbits;
    }
  }
};

QNTP_complkp *fail_with(const char **error, const char *why) {
  if (error) *error = why;
  return nullptr;
}

uint32_t choose_width(const std::vector<Record> &records) {
  if (records.empty()) return 1;
  for (uint32_t w = 1; w < 32; ++w) {
    size_t blocks = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string &k = records[i].key;
      if (i == 0) {
        blocks = 1;
        continue;
      }
      const std::string &p = records[i - 1].key;
      if (k.compare(0, w, p, 0, w) != 0 || std::min<size_t>(k.size(), w) != std::min<size_t>(p.size(), w))
        ++blocks;
    }
    // A lookup decodes about half a block: keep blocks near 16 records.
    if (records.size() <= 16 * blocks) return w;
  }
  return 32;
}

QNTP_complkp *build(const char *text, int64_t n, uint32_t idxlen, const char **error) {
  if (error) *error = nullptr;
  if (!text || n < 0) return fail_with(error, "no text");
  if (idxlen > 255) return fail_with(error, "index key width above 255");
  std::vector<Record> records;
  int64_t pos = 0;
  while (pos < n) {
    const char *line = text + pos;
    const void *nl = std::memchr(line, '\n', static_cast<size_t>(n - pos));
    int64_t len = nl ? static_cast<const char *>(nl) - line : n - pos;
    pos += len + 1;
    if (len == 0 || line[0] == '#') continue;
    if (std::memchr(line, '\0', static_cast<size_t>(len))) return fail_with(error, "NUL in a line");
    int64_t k = 0;
    while (k < len && line[k] != '\t' && line[k] != ' ') ++k;
    if (k == 0) return fail_with(error, "line without a key");
    if (k >= len - 1) continue;  // a word with nothing after it
    if (k > 255) return fail_with(error, "key longer than 255 bytes");
    records.push_back({std::string(line, static_cast<size_t>(k)),
                       std::string(line + k + 1, static_cast<size_t>(len - k - 1))});
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const Record &a, const Record &b) { return a.key < b.key; });
  uint32_t width = idxlen ? idxlen : choose_width(records);

  Side key, val;
  std::vector<Seq> kseqs, vseqs;
  uint32_t maxkey = 0, maxvalue = 0;
  for (const Record &r : records) {
    kseqs.emplace_back(r.key.begin(), r.key.end());
    for (uint16_t &c : kseqs.back()) c = static_cast<uint8_t>(c);
    vseqs.emplace_back(r.value.begin(), r.value.end());
    for (uint16_t &c : vseqs.back()) c = static_cast<uint8_t>(c);
    vseqs.back().push_back(0);
    maxkey = std::max<uint32_t>(maxkey, static_cast<uint32_t>(r.key.size()));
    maxvalue = std::max<uint32_t>(maxvalue, static_cast<uint32_t>(r.value.size()));
  }
  if (maxvalue > QNTP_COMPLKP_MAX_VALUE) return fail_with(error, "value longer than 16777215 bytes");
  auto distinct = [](const std::vector<Seq> &seqs) {
    bool seen[256] = {false};
    int n = 0;
    for (const Seq &s : seqs)
      for (uint16_t c : s)
        if (!seen[c]) seen[c] = true, ++n;
    return n;
  };
  if (distinct(kseqs) > 255 || distinct(vseqs) > 255)
    return fail_with(error, "all 256 byte values occur in keys or in values");
  pair_encode(key, std::move(kseqs));
  pair_encode(val, std::move(vseqs));
  build_code(key);
  build_code(val);

  std::vector<uint8_t> blob;
  std::vector<std::pair<std::string, uint32_t>> blocks;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string &k = records[i].key;
    std::string ik = k.substr(0, std::min<size_t>(k.size(), width));
    if (blocks.empty() || blocks.back().first != ik)
      blocks.emplace_back(ik, static_cast<uint32_t>(blob.size()));
    BitWriter bw;
    for (uint16_t s : key.seqs[i]) bw.put(key.codes[s]);
    for (uint16_t s : val.seqs[i]) bw.put(val.codes[s]);
    if (bw.bytes.size() > 254) return fail_with(error, "record longer than 256 bytes");
    blob.push_back(static_cast<uint8_t>(bw.bytes.size() + 1));
    blob.push_back(static_cast<uint8_t>(k.size()));
    blob.insert(blob.end(), bw.bytes.begin(), bw.bytes.end());
    if (blob.size() > 0x7fffffffu) return fail_with(error, "blob larger than 2 GiB");
  }

  QNTP_complkp *t = QNTP_complkp_new();
  if (!t) return fail_with(error, "out of memory");
  int ok = QNTP_complkp_init(t, blob.data(), static_cast<uint32_t>(blob.size()), key.threshold,
                             val.threshold, static_cast<uint32_t>(key.nodes.size()),
                             static_cast<uint32_t>(val.nodes.size()), maxkey, maxvalue,
                             static_cast<uint32_t>(blocks.size()), 1);
  for (uint32_t s = 0; ok && s < 256; ++s) {
    ok &= QNTP_complkp_setbpdeck(t, s, key.first[s], s < key.threshold ? 0 : key.second[s]);
    ok &= QNTP_complkp_setbpdecv(t, s, val.first[s], s < val.threshold ? 0 : val.second[s]);
  }
  for (uint32_t e = 0; ok && e < key.nodes.size(); ++e)
    ok &= QNTP_complkp_sethdeck(t, e, key.nodes[e].child0, key.nodes[e].child1, key.nodes[e].symbol);
  for (uint32_t e = 0; ok && e < val.nodes.size(); ++e)
    ok &= QNTP_complkp_sethdecv(t, e, val.nodes[e].child0, val.nodes[e].child1, val.nodes[e].symbol);
  for (size_t b = 0; ok && b < blocks.size(); ++b)
    ok &= QNTP_complkp_setidx(t, blocks[b].first.data(), static_cast<uint32_t>(blocks[b].first.size()),
                              blocks[b].second);
  // The index key width is the chosen one even when no key is that long.
  if (ok) t->idxlen = width;
  if (!ok) {
    QNTP_complkp_delete(t);
    return fail_with(error, "out of memory");
  }
  return t;
}

}  // namespace

extern "C" {

QNTP_complkp *QNTP_complkp_build(const char *text, int64_t n, uint32_t idxlen,
                                 const char **error) {
  try {
    return build(text, n, idxlen, error);
  } catch (const std::bad_alloc &) {
    return fail_with(error, "out of memory");
  } catch (...) {
    return fail_with(error, "cannot build the table");
  }
}

QNTP_complkp *QNTP_complkp_build_file(const char *path, uint32_t idxlen, const char **error) {
  if (error) *error = nullptr;
  if (!path) return fail_with(error, "no path");
  FILE *f = std::fopen(path, "rb");
  if (!f) return fail_with(error, "cannot open the file");
  int64_t size = QNTP_filesize(f);
  std::string text;
  if (size > 0) {
    try {
      text.resize(static_cast<size_t>(size));
    } catch (...) {
      std::fclose(f);
      return fail_with(error, "out of memory");
    }
    if (std::fread(&text[0], 1, text.size(), f) != text.size()) {
      std::fclose(f);
      return fail_with(error, "short read");
    }
  }
  std::fclose(f);
  return QNTP_complkp_build(text.data(), static_cast<int64_t>(text.size()), idxlen, error);
}

}  // extern "C"
