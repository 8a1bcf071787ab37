// Transcription files: the ".lab", ".wrd" and ".mrk" label files beside a ".wav" file, one item
// per line as "start end label" in seconds.
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/qndr_abuf_internal.h"
#include "audio/qndr_waveio.h"
#include "foundation/qntp_dump.h"
#include "audio/qndr_waveio_internal.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_number.h"

using namespace qn::waveio;

namespace {

// The whole file; false when it cannot be opened.
bool read_whole(const char *path, std::string *out) {
  // A null path counts as a file that cannot be opened, which lets callers pass null for a label
  // file they do not have.
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out->append(block, n);
  std::fclose(f);
  return true;
}

bool blank(const char *p, const char *end) {
  for (; p < end; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

void write_item(FILE *f, const QNDR_abuf_trans *t, float offset) {
  std::fprintf(f, "%.3f %.3f %s\n", static_cast<double>(t->start + offset),
               static_cast<double>(t->end + offset), QNDR_abuf_trans_name(t));
}

// Appends an item read from a label file as the given type, with its times.
void append_as(QNDR_abuf *buf, const QNDR_abuf_trans *t, uint32_t type) {
  // The type comes from the caller because the loader marks every item as PHONE, whichever label
  // file it was read from.
  QNDR_abuf_trans_append(buf, qn::abuf::whole_name(t), -1, type, t->start, t->end);
}

}  // namespace

extern "C" {

// Adds to the items already in buf without clearing them. Lines are cut at '\n', and a last line
// without one is still read.
int QNDR_abuf_load_trans(QNDR_abuf *buf, const char *path) {
  if (!buf) return 0;
  std::string text;
  if (!read_whole(path, &text)) return 0;
  const char *p = text.data(), *end = p + text.size();
  while (p < end) {
    const char *eol = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *line_end = eol ? eol : end;
    if (!blank(p, line_end)) {
      // The parsing helpers take 32-bit lengths, so a longer line is clamped before the narrowing
      // cast.
      int32_t n = static_cast<int32_t>(line_end - p < INT32_MAX ? line_end - p : INT32_MAX);
      int32_t start, stop, nodigit;
      // Times pass through integer thousandths: 0.125 arrives as 125 and is divided by 1000 below.
      // Equal times in different label files thus become identical floats, which the exact
      // comparisons in QNDR_riff_load_trans rely on.
      const char *q = QNTP_unpack_noseq(p, n, 3, &start, &nodigit);
      if (nodigit) return 0;
      q = QNTP_unpack_noseq(q, static_cast<int32_t>(line_end - q), 3, &stop, &nodigit);
      if (nodigit) return 0;
      int32_t rest = static_cast<int32_t>(line_end - q);
      int32_t len = QNTP_strlen_nws(q, rest);
      QNDR_abuf_trans_append(buf, q, len, QNDR_ABUF_TRANS_TYPE_PHONE, static_cast<float>(start) / 1000.0f,
                             static_cast<float>(stop) / 1000.0f);
    }
    p = eol ? eol + 1 : end;
  }
  return 1;
}

// Merges by time, with the phones setting the pace. The caller owns the returned buffer.
QNDR_abuf *QNDR_riff_load_trans(const char *wav_path, const char *phone_path,
                                const char *word_path, const char *mark_path) {
  QNDR_abuf *wav = nullptr;
  if (!QNDR_riff_load_stereo(wav_path, &wav, nullptr, 1)) return nullptr;
  // Label files are read into scratch buffers; only their items are used.
  QNDR_abuf *phones = QNDR_abuf_new(16000), *words = QNDR_abuf_new(16000), *marks = QNDR_abuf_new(16000);
  // The results are ignored on purpose: a label file that cannot be read leaves its buffer without
  // items, and the merge then has nothing to take from it.
  QNDR_abuf_load_trans(phones, phone_path);
  QNDR_abuf_load_trans(words, word_path);
  QNDR_abuf_load_trans(marks, mark_path);
  int32_t np = QNDR_abuf_trans_sz(phones), nw = QNDR_abuf_trans_sz(words), nm = QNDR_abuf_trans_sz(marks);
  // Cursors into words and marks that move only when an item's start equals a phone boundary
  // exactly. Both files must therefore be in time order, and an item that matches no boundary
  // holds back those after it.
  int32_t w = 0, m = 0;
  if (np > 0) {
    while (m < nm && marks->trans[m].start == 0.0f) append_as(wav, &marks->trans[m++], QNDR_ABUF_TRANS_TYPE_MARK);
    // A word goes before the phone it starts with, and marks go after the phone they end. Phones a
    // (0 to 0.1) and b (0.1 to 0.25), a word at 0 and a mark at 0.1 give word, a, mark, b. One
    // phone takes at most one word but any number of marks.
    for (int32_t i = 0; i < np; ++i) {
      const QNDR_abuf_trans *ph = &phones->trans[i];
      if (w < nw && words->trans[w].start == ph->start) append_as(wav, &words->trans[w++], QNDR_ABUF_TRANS_TYPE_WORD);
      append_as(wav, ph, QNDR_ABUF_TRANS_TYPE_PHONE);
      while (m < nm && marks->trans[m].start == ph->end) append_as(wav, &marks->trans[m++], QNDR_ABUF_TRANS_TYPE_MARK);
    }
  }
  QNDR_abuf_delete(phones);
  QNDR_abuf_delete(words);
  QNDR_abuf_delete(marks);
  return wav;
}

int QNDR_riff_save_trans(const QNDR_abuf *buf, const char *path) {
  if (!buf) {
    QNTP_dump_printf("Wav is NULL\n");
    return 0;
  }
  size_t len = path ? std::strlen(path) : 0;
  // Five characters leave at least one before the extension. The length test comes first, so a
  // null or short path never reaches the comparison.
  if (len < 5 || std::strcmp(path + len - 4, ".wav") != 0) {
    QNTP_dump_printf("Filename must end with a wav extension\n");
    return 0;
  }
  std::string base(path, len - 4);
  // The order must agree with the numeric item types, because files[t->type] picks the file below.
  const char *ext[3] = {".lab", ".wrd", ".mrk"};
  FILE *files[3] = {nullptr, nullptr, nullptr};
  bool opened = true;
  for (int k = 0; k < 3; ++k) {
    files[k] = std::fopen((base + ext[k]).c_str(), "w");
    opened = opened && files[k];
  }
  if (!opened) {
    QNTP_dump_printf("Unable to save transcription files\n");
    for (FILE *f : files)
      if (f) std::fclose(f);
    return 0;
  }
  for (int32_t i = 0; i < buf->trans_sz; ++i) {
    const QNDR_abuf_trans *t = &buf->trans[i];
    // Types from ERROR upward have no label file, so the test also keeps the index inside the
    // array.
    if (t->type < QNDR_ABUF_TRANS_TYPE_ERROR) write_item(files[t->type], t, 0.0f);
  }
  bool ok = true;
  // close_checked stands before ok so that a failure in one file does not keep the others from
  // being closed.
  for (FILE *f : files) ok = close_checked(f, !std::ferror(f)) && ok;
  // The save stands first for the same reason: the wave is written even when a label file failed.
  return QNDR_riff_save(buf, path) && ok ? 1 : 0;
}

int QNDR_append_phoneme_trans(const QNDR_abuf *buf, const char *path) {
  if (!buf || !path) return 0;
  // Ends up as the end time of the last line with at least three fields, and stays 0 for a new
  // file. After "0.400 0.520 t", a phone from 0 to 0.08 is written as 0.520 to 0.600.
  float offset = 0.0f;
  if (FILE *in = std::fopen(path, "r")) {
    char line[1024];
    for (;;) {
      long before = std::ftell(in);
      QNTP_fgets(line, sizeof line, in);
      // A read that does not move the file position marks the end of the file.
      if (std::ftell(in) <= before) break;
      int32_t n = static_cast<int32_t>(std::strlen(line));
      if (QNTP_strfield_len(line, n) >= 3) {
        int32_t flen = 0;
        const char *field = QNTP_strfield(line, n, 1, &flen);
        if (field) offset = QNTP_atof(field, flen);
      }
    }
    std::fclose(in);
  }
  FILE *out = std::fopen(path, "a");
  if (!out) out = std::fopen(path, "w");
  if (!out) return 0;
  for (int32_t i = 0; i < buf->trans_sz; ++i)
    if (buf->trans[i].type == QNDR_ABUF_TRANS_TYPE_PHONE) write_item(out, &buf->trans[i], offset);
  return close_checked(out, !std::ferror(out));
}

}  // extern "C"
