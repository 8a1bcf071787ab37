#include "textdata/qntp_toxspurt_xml.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_voidparray.h"

namespace {

bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

// The document is built in a buffer of its own, which grows by doubling, and handed to the
// caller's string in one piece: a spurt is written in many small pieces.
struct Out {
  std::string text;
};

void append(Out *out, const char *text, size_t n) { out->text.append(text, n); }

void put(Out *out, const char *text) {
  if (text) out->text.append(text);
}

void tabs(Out *out, int k) { out->text.append(static_cast<size_t>(k > 0 ? k : 0), '\t'); }

// Text and attribute values both go through here: the reader on the synthesis side decodes
// these five references and nothing else.
void put_escaped(Out *out, const char *text) {
  if (!text) return;
  const char *run = text;
  for (const char *p = text; *p; ++p) {
    const char *ref = nullptr;
    switch (*p) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '\'': ref = "&apos;"; break;
      default: break;
    }
    if (!ref) continue;
    append(out, run, static_cast<size_t>(p - run));
    put(out, ref);
    run = p + 1;
  }
  put(out, run);
}

// A syllabified pronunciation as a phoneme list: syllables apart by " . ", phones by blanks.
void put_spron(Out *out, const char *spron) {
  for (const char *p = spron; *p; ++p) {
    switch (*p) {
      case '|': put(out, " . "); break;
      case '+':
      case '_': put(out, " "); break;
      case '\'': put(out, "&apos;"); break;
      case '&': put(out, "&amp;"); break;
      case '<': put(out, "&lt;"); break;
      case '>': put(out, "&gt;"); break;
      default: append(out, p, 1); break;
    }
  }
}

QNTP_toxtoken *token_at(QNTP_toxspurt *spurt, uint32_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(spurt->tokens, i));
}

void put_element(Out *out, QNTP_toxtag *tag, const char *pos) {
  const char *name = QNTP_toxtag_name(tag);
  bool lex = is(name, "lex");
  const char *spron = lex ? QNTP_toxtag_val(tag, "spron") : nullptr;
  put(out, "<");
  put(out, name);
  if (lex && pos && pos[0]) {
    put(out, " pos='");
    put_escaped(out, pos);
    put(out, "'");
  }
  // The attribute pairs in order, each text reached from the one before it.
  for (const char *key = QNTP_dystrarray_idx(tag->names, 1); key;) {
    const char *value = QNTP_dystrarray_next(tag->names, key);
    if (!value) break;
    if (!is(key, "spron") && !is(key, "pos")) {
      put(out, " ");
      put(out, key);
      put(out, "='");
      if (spron && is(key, "phonemes"))
        put_spron(out, spron);
      else
        put_escaped(out, value);
      put(out, "'");
    }
    key = QNTP_dystrarray_next(tag->names, value);
  }
  put(out, QNTP_toxtag_type(tag) == QNTP_TAGTYPE_CLOSED ? "/>" : ">");
}

int ntags(QNTP_toxtoken *t) { return QNTP_toxtoken_notags(t); }

void put_pause(Out *out, QNTP_toxtoken *t, bool leading) {
  put(out, "\t<pause>\n\t\t");
  bool broke = false;
  for (int i = 0; i < ntags(t); ++i) {
    QNTP_toxtag *tag = QNTP_toxtoken_tagidx(t, i);
    const char *name = QNTP_toxtag_name(tag);
    if (is(name, "break")) {
      put_element(out, tag, nullptr);
      broke = true;
    } else if (is(name, "nzaudio")) {
      put_element(out, tag, nullptr);
    } else if (is(name, "mark") && QNTP_toxtag_type(tag) == QNTP_TAGTYPE_CLOSED &&
               (leading || broke)) {
      put(out, "\n\t\t");
      put_element(out, tag, nullptr);
    }
  }
  put(out, "\n\t</pause>\n");
}

// The words of one spurt. The indentation level and the stack of open elements run across its
// tokens, since an element may span several words.
struct Words {
  Out *out = nullptr;
  int k = 2;
  // One entry per element written open: whether it was written inside a comment.
  std::vector<bool> open;
  int comments = 0;           // open comments, nested ones included
  uint32_t body_start = 0;    // where the outermost open comment's body begins in out

  void open_comment() {
    put(out, "<!--");
    if (comments++ == 0) body_start = static_cast<uint32_t>(out->text.size());
  }

  // A comment's body must not hold "--": every "-" that follows another becomes a reference.
  // (Comments are not parsed, so nothing is lost to the reader; the outer comment's pass also
  // covers the delimiters of comments nested in it.)
  void close_comment() {
    if (comments == 0) return;
    if (--comments > 0) {
      put(out, "-->");
      return;
    }
    uint32_t end = static_cast<uint32_t>(out->text.size());
    const char *s = out->text.c_str();
    bool clean = true;
    for (uint32_t i = body_start + 1; i < end; ++i)
      if (s[i] == '-' && s[i - 1] == '-') clean = false;
    if (!clean) {
      std::vector<char> body(s + body_start, s + end);
      out->text.resize(body_start);
      for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '-' && i > 0 && body[i - 1] == '-')
          put(out, "&#45;");
        else
          append(out, &body[i], 1);
      }
    }
    put(out, "-->");
  }

  void word(QNTP_toxtoken *t) {
    const char *pos = QNTP_toxtoken_getpos(t);
    int n = ntags(t);
    for (int i = 0; i < n; ++i) {
      QNTP_toxtag *tag = QNTP_toxtoken_tagidx(t, i);
      const char *name = QNTP_toxtag_name(tag);
      if (is(name, "break")) continue;
      if (!name || !name[0]) {
        QNTP_toxtag_set_name(tag, "xmlfixemptyopen", -1);
        QNTP_toxtag_settype(tag, QNTP_TAGTYPE_STARTEND);
        name = QNTP_toxtag_name(tag);
      }
      uint32_t type = QNTP_toxtag_type(tag);
      if (type != QNTP_TAGTYPE_START && type != QNTP_TAGTYPE_STARTEND) continue;
      tabs(out, k);
      bool hidden = is(name, "lex") && !QNTP_toxtag_val(tag, "spron");
      if (hidden) open_comment();
      put_element(out, tag, pos);
      open.push_back(hidden);
      ++k;
      put(out, "\n");
    }
    const char *norm = QNTP_toxtoken_getnorm(t);
    if (norm && norm[0]) {
      tabs(out, k);
      put_escaped(out, norm);
      put(out, "\n");
    }
    for (int i = n - 1; i >= 0; --i) {
      QNTP_toxtag *tag = QNTP_toxtoken_tagidx(t, i);
      const char *name = QNTP_toxtag_name(tag);
      if (is(name, "break")) continue;
      uint32_t type = QNTP_toxtag_type(tag);
      if (type != QNTP_TAGTYPE_END && type != QNTP_TAGTYPE_STARTEND) continue;
      --k;
      tabs(out, k);
      put(out, "</");
      put(out, name);
      put(out, ">");
      bool hidden = false;
      if (!open.empty()) {
        hidden = open.back();
        open.pop_back();
      }
      if (hidden) close_comment();
      put(out, "\n");
    }
    for (int i = 0; i < n; ++i) {
      QNTP_toxtag *tag = QNTP_toxtoken_tagidx(t, i);
      if (is(QNTP_toxtag_name(tag), "break")) break;
      if (QNTP_toxtag_type(tag) != QNTP_TAGTYPE_CLOSED) continue;
      tabs(out, k);
      put_element(out, tag, nullptr);
      put(out, "\n");
    }
  }
};

void put_header(Out *out, QNTP_toxspurt *spurt) {
  put(out, "<spurt spurt_id='");
  if (spurt->jobid) {
    put_escaped(out, spurt->jobid);
    put(out, "_");
  }
  char num[32];
  std::snprintf(num, sizeof num, "%03u", spurt->number);
  put(out, num);
  if (QNTP_voidparray_sz(spurt->tokens) >= 2) {
    QNTP_toxtoken *t1 = token_at(spurt, 1);
    const char *audio = nullptr;
    for (int i = 0; i < ntags(t1); ++i) {
      QNTP_toxtag *tag = QNTP_toxtoken_tagidx(t1, i);
      const char *v = is(QNTP_toxtag_name(tag), "spurt") ? QNTP_toxtag_val(tag, "audio") : nullptr;
      if (v) audio = v;
    }
    if (audio) {
      put(out, "' audio='");
      put_escaped(out, audio);
    }
  }
  if (spurt->phrases != 0) {
    const struct {
      const char *key;
      int32_t value;
    } counts[] = {{"phrases", spurt->phrases},         {"phrase", spurt->phrase},
                  {"utt_words", spurt->utt_words},     {"utt_syls", spurt->utt_syllables},
                  {"pre_words", spurt->prev_words},    {"pre_syls", spurt->prev_syllables},
                  {"pst_words", spurt->next_words},    {"pst_syls", spurt->next_syllables}};
    for (const auto &c : counts) {
      put(out, "' ");
      put(out, c.key);
      put(out, "='");
      char value[32] = {0};
      QNTP_itoa(c.value, value, 31);
      put(out, value);
    }
  }
  put(out, "'>\n");
}

// Half of the break before an empty speech element and half after it, so that an utterance of
// silence still has a speech element between two pauses.
void put_split_break(Out *out, QNTP_toxtag *tag) {
  int32_t ms = QNTP_atoifp(QNTP_toxtag_val(tag, "time"), -1, 3);
  QNTP_toxtag_set_attrib_fixedpoint(tag, "time", 4, ms / 2, 3);
  put_element(out, tag, nullptr);
  put(out, "\n\t</pause>\n\t<speech>\n\t</speech>\n\t<pause>\n\t\t");
  put_element(out, tag, nullptr);
  QNTP_toxtag_set_attrib_fixedpoint(tag, "time", 4, ms, 3);
}

void put_empty_spurt(Out *out, QNTP_toxspurt *spurt) {
  QNTP_toxtoken *t0 = token_at(spurt, 0);
  put(out, "\t<pause>\n\t\t");
  int last_break = -1;
  for (int i = 0; i < ntags(t0); ++i)
    if (is(QNTP_toxtag_name(QNTP_toxtoken_tagidx(t0, i)), "break")) last_break = i;
  for (int i = 0; i < ntags(t0); ++i) {
    QNTP_toxtag *tag = QNTP_toxtoken_tagidx(t0, i);
    const char *name = QNTP_toxtag_name(tag);
    if (i == last_break)
      put_split_break(out, tag);
    else if (is(name, "mark") || is(name, "nzaudio") || is(name, "break"))
      put_element(out, tag, nullptr);
  }
  put(out, "\n\t</pause>\n</spurt>\n");
}

}  // namespace

extern "C" {

void QNTP_toxspurt_xml(QNTP_toxspurt *spurt, QNTP_dystr *doc) {
  if (!doc) return;
  QNTP_dystr_clear(doc);
  if (!spurt) return;
  uint32_t n = QNTP_voidparray_sz(spurt->tokens);
  if (n == 0) return;
  try {
    Out buffer;
    Out *out = &buffer;
    put_header(out, spurt);
    if (n == 1) {
      put_empty_spurt(out, spurt);
    } else {
      put_pause(out, token_at(spurt, 0), true);
      put(out, "\t<speech>\n");
      Words words;
      words.out = out;
      for (uint32_t i = 1; i < n; ++i) words.word(token_at(spurt, i));
      put(out, "\t</speech>\n");
      put_pause(out, token_at(spurt, n - 1), false);
      put(out, "\n</spurt>\n");
    }
    QNTP_dystr_append(doc, buffer.text.data(), static_cast<int64_t>(buffer.text.size()));
  } catch (...) {
    // Memory ran out: no document rather than part of one.
    QNTP_dystr_clear(doc);
  }
}

}  // extern "C"
