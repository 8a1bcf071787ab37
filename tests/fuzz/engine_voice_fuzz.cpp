// The engine over outside files. Mode byte 0: the rest is a voice file, loaded through the voice
// manager (its test open and the voice loader) as text-processing data and as a unit-selection
// voice; when it loads, every text-only channel type opens on it and speaks a short markup text,
// with a voice change, a reset and the unloading that closes the channels. Mode byte 1: the rest
// is a user file (lexicon, PLS, abbreviations, phrase breaks) handed to a small voice of our own
// and to a channel on it, which then speaks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_lexicon.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "foundation/qntp_fixedbuf.h"
#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_tpdb.h"

namespace {

const char *const TEXT = "<doc>Dr. Smith <metadata>x</metadata>paid $25; tea.</doc>";

QNDREN_engine *engine() {
  static QNDREN_engine *e = QNDREN_engine_new();
  return e;
}

// A scratch file of this process, removed at exit.
struct Scratch {
  qntest::TempFile file;
  explicit Scratch(const char *tag) : file(tag) {}
};

const std::string &scratch(int which) {
  static Scratch voice("fzvoice"), user("fzuser"), own("fzown");
  return which == 0 ? voice.file.path : which == 1 ? user.file.path : own.file.path;
}

// A small data base of our own writer with a lexicon manager and its lexicon.
const std::string &own_voice() {
  static bool made = false;
  const std::string &path = scratch(2);
  if (!made) {
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    QNTP_tpdb_header_setval(db, "MAJOR_VERSION", -1, "6", -1);
    QNTP_tpdb_header_setval(db, "MINOR_VERSION", -1, "1", -1);
    QNTP_tpdb_header_setval(db, "REVISION_NUMBER", -1, "0", -1);
    const char *objects[][2] = {
        {"TPOBJ_LEXHASH:MAIN", "header\ntea t_iy1\nsmith s_m_ih1_th\n"},
        {"TPOBJ_LEXMGR:DEFAULT", "main:0"},
    };
    for (const auto &o : objects) {
      std::string text(o[1]);
      QNTP_fixedbuf *b = QNTP_fixedbuf_frombytes(text.c_str(), static_cast<uint32_t>(text.size()));
      QNTP_tpobj_serialisequeue(db, b, o[0]);
    }
    QNTP_tpdb_write_serial(db, path.c_str());
    QNTP_tpdb_delete(db);
    made = true;
  }
  return path;
}

void speak_on(QNDREN_engine *e, int32_t id) {
  QNDREN_engine_chan_text_process(e, id, TEXT, -1, 0);
  QNDREN_engine_chan_text_process(e, id, "", 0, 1);
}

void voice_file(const uint8_t *data, size_t size) {
  QNDREN_engine *e = engine();
  const std::string &path = scratch(0);
  if (!fuzzsupport::write_bytes(path, data, size)) return;
  for (int32_t load_type : {0, 4}) {
    int32_t index = QNDREN_engine_load_voice(e, path.c_str(), nullptr, load_type);
    if (!index) continue;
    int32_t ids[4] = {0, 0, 0, 0};
    const int32_t types[4] = {1, 3, 4, 5};
    for (int i = 0; i < 4; ++i) {
      ids[i] = QNDREN_engine_open_channel_with_type_voice(e, types[i], index);
      if (ids[i]) speak_on(e, ids[i]);
    }
    QNDREN_engine_get_voice_info(e, index, "VOICE_NAME");
    if (ids[0]) {
      QNDREN_engine_change_voice(e, ids[0], "", "", "", "");
      QNDREN_engine_channel_reset(e, ids[0]);
    }
    QNDREN_engine_unload_voice(e, index);
    for (int32_t id : ids)
      if (id && QNDREN_channel_open(e, id)) abort();  // unloading closes every channel of the voice
  }
}

void user_file(const uint8_t *data, size_t size) {
  QNDREN_engine *e = engine();
  const std::string &path = scratch(1);
  if (!fuzzsupport::write_bytes(path, data, size)) return;
  int32_t index = QNDREN_engine_load_voice(e, own_voice().c_str(), nullptr, 4);
  if (!index) abort();  // our own voice always loads
  QNDREN_engine_load_user_lexicon(e, index, path.c_str());
  QNDREN_engine_load_user_abbreviations(e, index, path.c_str());
  int32_t id = QNDREN_engine_open_channel_with_type_voice(e, 4, index);
  if (!id) abort();
  QNDREN_engine_load_channel_lexicon(e, id, path.c_str(), nullptr);
  QNDREN_engine_load_channel_lexicon(e, id, path.c_str(), "named");
  QNDREN_engine_load_channel_pls(e, id, path.c_str(), nullptr);
  QNDREN_engine_load_channel_abbreviation(e, id, path.c_str(), nullptr);
  QNDREN_engine_load_channel_pbreak(e, id, path.c_str());
  speak_on(e, id);
  QNDREN_engine_unload_voice(e, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    user_file(data + 1, size - 1);
  else
    voice_file(data + 1, size - 1);
  return 0;
}
