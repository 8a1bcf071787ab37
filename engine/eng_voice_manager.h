// The engine's table of loaded voices. Every voice load goes through it: a file already loaded
// with the requested load type (same path text, same load type; the configuration file is not
// part of the identity) is handed out again under its index; a new file must first open as a
// data base container, then its voice is built and filed under the lowest free voice index
// (indices start at 1; slots are never removed, and a slot emptied by unloading is reused by any
// later file). Voices are handed out as shared pointers, so a channel that still holds one keeps
// it alive after it was unloaded. Messages go to the logger "ENG.VoiceManager".
//
// The tables are read by channels on their own threads (a voice tag in a text searches them)
// while other threads may load or unload voices: every member locks them for as long as it
// reads or changes them, and loads are serialised among themselves (the voice loader itself runs
// outside the table lock, so that searches need not wait for a load). Nothing of its own throws;
// what the voice loader throws passes through to the engine API, which catches it.
#ifndef QN_ENGINE_ENG_VOICE_MANAGER_H
#define QN_ENGINE_ENG_VOICE_MANAGER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/eng_voice_file_id.h"
#include "support/gen_logger.h"

typedef struct QNDREN_voice QNDREN_voice;
typedef struct QNTP_tpdb QNTP_tpdb;

namespace qn::eng {

class VoiceManager {
 public:
  using VoicePtr = std::shared_ptr<QNDREN_voice>;
  // Builds the voice of a file from its data base, already opened by the file check with the
  // voice's configuration; the voice owns the data base from the call on. Never null: failure is
  // the voice's load error flag.
  using Loader = std::function<QNDREN_voice *(QNTP_tpdb *tpdb, const std::string &configfile,
                                              const std::string &path, int32_t load_type)>;

  VoiceManager();

  // The voice index (1 or more) of the file under the load type, loading it when it is not
  // loaded yet; 0 when the file is not a data base or its voice fails to build.
  int32_t load_voice(const std::string &path, const std::string &configfile, int32_t load_type);
  // Empty for an unloaded slot or an index outside the slots (any integer is accepted).
  VoicePtr get_voice(int32_t index) const;
  // The loaded voice with this record, shared; empty when no slot holds it.
  VoicePtr share(const QNDREN_voice *voice) const;
  // The number of loaded voices after the call.
  int32_t unload_voice(int32_t index);
  bool is_valid_index(int32_t index) const;
  int32_t count() const;
  // The highest index that holds a voice; 0 when none does.
  int32_t max_index() const;
  // The index of the latest successful load when it still holds a voice, else max_index().
  int32_t default_voice() const;
  // The best voice for the terms (empty: any; rate 0: any), or 0. The language must match (case
  // ignored); among the voices of the language the score is rate + 2 x country + 4 x name, and
  // of equal scores the higher index wins. No terms at all: default_voice().
  int32_t search(const std::string &language, const std::string &country, const std::string &name,
                 int32_t rate) const;

  // Replaces the voice builder (the engine's own by default); the engine's tests use it.
  void set_loader(Loader loader) { loader_ = std::move(loader); }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

 private:
  struct _VoiceInfo {
    int32_t index = 0;
    VoicePtr voice;
    int32_t load_type = 0;
    VoiceFileIdentifier identifier;
    void unload() {
      voice.reset();
      load_type = 0;
    }
  };

  // The members below expect the table lock to be held.
  bool _is_valid_index(int32_t index) const;
  int32_t _count() const;
  int32_t _max_index() const;
  int32_t _default_voice() const;
  int32_t _existing_index(const VoiceFileIdentifier &identifier, int32_t load_type) const;
  // The file opened as a data base with the voice's configuration, for the voice to keep, or
  // null when it does not open.
  QNTP_tpdb *_check_voice_file(const std::string &path, const std::string &configfile);
  int32_t _add_voice_to_manager(const VoiceFileIdentifier &identifier, VoicePtr voice,
                                int32_t load_type);
  int32_t _find_available_index() const;

  std::vector<_VoiceInfo> slots_;
  std::map<VoiceFileIdentifier, std::map<int32_t, int32_t>> identifiers_;
  int32_t last_index_ = 0;
  std::shared_ptr<gen::Logger> logger_;
  Loader loader_;
  mutable std::mutex table_lock_;
  std::mutex load_lock_;
};

}  // namespace qn::eng

#endif
