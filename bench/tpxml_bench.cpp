// Throughput of the XML tokenizer on markup like the engine's own, fed whole and in the channel's
// 4096-byte pieces, and of building and printing an utterance-sized document.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/qngen_xmldoc.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_tpxml.h"

namespace {

// Times the XML tokenizer and the XML document builder. Generated markup goes through run(), whose
// handlers only bump one shared counter, so the measured cost is mostly the tokenizer's own; the
// piece size decides whether the text arrives in one call or in many. The document benchmark is
// separate: it fills, prints and clears one reused document and output string.
std::string markup(size_t bytes) {
  std::string s = "<?xml version=\"1.0\"?><speak version=\"1.0\" xml:lang=\"en-US\">";
  int i = 0;
  // The size is checked before a whole sentence is added, so the result runs a little past the
  // requested bytes.
  while (s.size() < bytes) {
    ++i;
    // Each sentence mixes both quote styles, an entity, empty elements, a comment and a two-byte
    // UTF-8 character, to reach different tokenizer paths.
    s += "<s><prosody rate='1.2' pitch=\"+5%\">The quick brown fox, number " + std::to_string(i) +
         ", jumps over the well-known dog &amp; its friend.</prosody><break time=\"300ms\"/>"
         "<mark name=\"m" + std::to_string(i) + "\"/> caf\xc3\xa9 <!-- note --></s>\n";
  }
  return s + "</speak>";
}

// Serves for both character data and entities; the user pointer must be the long that run()
// registers.
int count_event(void *user, const char *, int) {
  ++*static_cast<long *>(user);
  return 1;
}
int count_start(void *user, const char *, const char **) {
  ++*static_cast<long *>(user);
  return 1;
}
int count_end(void *user, const char *) {
  ++*static_cast<long *>(user);
  return 1;
}

// A piece of 0 means the whole text in one call; any other value is the piece size in bytes.
void run(benchmark::State &state, size_t piece) {
  std::string doc = markup(100000);
  QNTP_tpxml *t = QNTP_tpxml_new();
  long events = 0;
  QNTP_tpxml_set_userdata(t, &events);
  QNTP_tpxml_set_element_handler(t, count_start, count_end);
  QNTP_tpxml_set_character_data_handler(t, count_event);
  QNTP_tpxml_set_entity_handler(t, count_event);
  for (auto _ : state) {
    QNTP_tpxml_reset(t);
    if (piece == 0) {
      QNTP_tpxml_parse(t, doc.data(), static_cast<int>(doc.size()), 1);
    } else {
      // Pieces are cut by byte count alone, so a cut can fall inside a tag or a character. With
      // 4096 bytes the text takes 25 calls, the last one shorter.
      for (size_t at = 0; at < doc.size(); at += piece)
        QNTP_tpxml_parse(t, doc.data() + at, static_cast<int>(std::min(piece, doc.size() - at)), 0);
      // The pieces are all passed as not final, so this empty call is what marks the end of the
      // document.
      QNTP_tpxml_parse(t, nullptr, 0, 1);
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  QNTP_tpxml_delete(t);
}

void BM_TokenizeWhole(benchmark::State &state) { run(state, 0); }
void BM_TokenizePieces(benchmark::State &state) { run(state, 4096); }

void BM_BuildAndPrintDocument(benchmark::State &state) {
  QNGEN_xmldoc *doc = QNGEN_xmldoc_new();
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  for (auto _ : state) {
    QNGEN_xmldoc_clear(doc);
    QNTP_dystr_clear(out);
    QNGEN_xmldoc_add_element(doc, "spurt", true, false);
    // The tree has 201 elements: one root, 40 words and 160 phones. Each element is closed before
    // its next sibling is added; a missed close would nest the siblings instead.
    for (int w = 0; w < 40; ++w) {
      QNGEN_xmldoc_add_element(doc, "w", true, false);
      QNGEN_xmldoc_add_attribute(doc, QNGEN_XMLDOC_NONE, "name", -1, "word", -1, false, nullptr);
      QNGEN_xmldoc_add_attribute_float(doc, QNGEN_XMLDOC_NONE, "dur", -1, 3, 'f', false, nullptr, 0.125f);
      for (int p = 0; p < 4; ++p) {
        QNGEN_xmldoc_add_element(doc, "ph", true, false);
        QNGEN_xmldoc_add_attribute_int(doc, QNGEN_XMLDOC_NONE, "id", -1, p, false, nullptr);
        QNGEN_xmldoc_close_element(doc, false);
      }
      QNGEN_xmldoc_close_element(doc, true);
    }
    QNGEN_xmldoc_close_element(doc, true);
    QNGEN_xmldoc_print(doc, out);
    benchmark::DoNotOptimize(QNTP_dystr_cstr(out));
  }
  QNTP_dystr_delete(out);
  QNGEN_xmldoc_delete(doc);
}

}  // namespace

BENCHMARK(BM_TokenizeWhole);
BENCHMARK(BM_TokenizePieces);
BENCHMARK(BM_BuildAndPrintDocument);
