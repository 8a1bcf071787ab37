/*
 * Keeps the loaded voices in a vector of slots, with a map from path digest and load type to slot
 * index beside it. A load asks the map first; on a miss it opens the data base, builds the voice
 * without the table lock and files it in a free slot. Searching, sharing and unloading work on the
 * same slots under the table lock. A load takes the load lock first and the table lock second. The
 * underscore members take no lock, because a std::mutex must not be locked twice by one thread.
 */
#include "engine/eng_voice_manager.h"

#include "engine/qndren_internal.h"
#include "foundation/qntp_char.h"
#include "textdata/qntp_tpdb.h"

namespace qn::eng {

namespace {

void delete_voice(QNDREN_voice *voice) { QNDREN_voice_delete(voice); }

// Equal ignoring ASCII case, an empty request matching anything.
bool term_matches(const std::string &requested, const char *have) {
  // A non-zero answer counts as a match here, the reverse of the C library's strcmp convention.
  return requested.empty() || QNTP_strcmp_nocase(requested.c_str(), have) != 0;
}

}  // namespace

VoiceManager::VoiceManager()
    : logger_(gen::get_logger("ENG")->get_child("VoiceManager")),
      loader_([](QNTP_tpdb *tpdb, const std::string &configfile, const std::string &path,
                 int32_t load_type) {
        return load_voice_from_tpdb(tpdb, configfile.c_str(), path.c_str(), load_type);
      }) {
  // Slot 0 is a placeholder that never receives a voice, so index 0 can mean "none" and the first
  // voice gets index 1.
  slots_.emplace_back();
  logger_->debug("created voice manager");
}

int32_t VoiceManager::load_voice(const std::string &path, const std::string &configfile,
                                 int32_t load_type) {
  // Held for the whole call: otherwise two threads asking for the same new file could both miss
  // the map and build it twice.
  std::lock_guard<std::mutex> loading(load_lock_);
  logger_->info("loading voice from: {}", path);
  VoiceFileIdentifier identifier(path);
  if (identifier.is_zero()) logger_->warn("could not calculate md5 hash");

  {
    std::lock_guard<std::mutex> lk(table_lock_);
    int32_t existing = _existing_index(identifier, load_type);
    if (existing) {
      // A file found already loaded also becomes the default voice, just like a fresh load.
      last_index_ = existing;
      return existing;
    }
  }

  // The check opens the data base the voice is built on, so that a file is read once.
  QNTP_tpdb *tpdb = _check_voice_file(path, configfile);
  if (!tpdb) return 0;

  // The voice owns the data base by now, so the failure path below does not delete it; the shared
  // pointer's deleter disposes of a voice with a load error.
  VoicePtr voice(loader_(tpdb, configfile, path, load_type), delete_voice);
  if (!voice || voice->load_error) {
    logger_->error("could not load voice from: {}", path);
    return 0;
  }
  std::lock_guard<std::mutex> lk(table_lock_);
  last_index_ = _add_voice_to_manager(identifier, std::move(voice), load_type);
  return last_index_;
}

// Copies the slot's own shared pointer. Wrapping the raw pointer in a new one would create a
// second owner and delete the voice twice.
VoiceManager::VoicePtr VoiceManager::share(const QNDREN_voice *voice) const {
  std::lock_guard<std::mutex> lk(table_lock_);
  for (const _VoiceInfo &slot : slots_)
    if (voice && slot.voice.get() == voice) return slot.voice;
  return VoicePtr();
}

VoiceManager::VoicePtr VoiceManager::get_voice(int32_t index) const {
  std::lock_guard<std::mutex> lk(table_lock_);
  if (index < 0 || static_cast<std::size_t>(index) >= slots_.size()) {
    logger_->warn("voice index {} is out of range.", index);
    return VoicePtr();
  }
  // Index 0 passes the range check and ends in the branch below, since its slot is empty.
  const _VoiceInfo &slot = slots_[index];
  if (!slot.voice) {
    logger_->debug("voice index {} has been unloaded, returning null", index);
    return VoicePtr();
  }
  logger_->trace("retrieving voice from index {}", index);
  return slot.voice;
}

int32_t VoiceManager::unload_voice(int32_t index) {
  logger_->info("unloading voice {}", index);
  // The voice itself may outlive its slot: whoever still shares it frees it, outside the lock.
  VoicePtr leaving;
  // Locals are destroyed in reverse order, so this lock, declared after leaving, is released
  // before the voice is dropped. Swapping the two would delete the voice under the lock.
  std::lock_guard<std::mutex> lk(table_lock_);
  if (!_is_valid_index(index)) {
    logger_->warn("no voice at {} to unload.", index);
    return _count();
  }
  _VoiceInfo &slot = slots_[index];
  auto found = identifiers_.find(slot.identifier);
  if (found != identifiers_.end()) found->second.erase(slot.load_type);
  leaving = slot.voice;
  // The slot keeps its non-zero index, by which _find_available_index recognises it as reusable.
  slot.unload();
  return _count();
}

bool VoiceManager::is_valid_index(int32_t index) const {
  std::lock_guard<std::mutex> lk(table_lock_);
  return _is_valid_index(index);
}

bool VoiceManager::_is_valid_index(int32_t index) const {
  return index >= 0 && static_cast<std::size_t>(index) < slots_.size() &&
         slots_[index].voice != nullptr;
}

int32_t VoiceManager::count() const {
  std::lock_guard<std::mutex> lk(table_lock_);
  return _count();
}

int32_t VoiceManager::_count() const {
  int32_t n = 0;
  for (const _VoiceInfo &slot : slots_)
    if (slot.voice) ++n;
  return n;
}

int32_t VoiceManager::max_index() const {
  std::lock_guard<std::mutex> lk(table_lock_);
  return _max_index();
}

int32_t VoiceManager::_max_index() const {
  // The test sees i before the decrement and the body after it: with 4 slots the body runs for 3,
  // 2 and 1, never for the placeholder 0.
  for (std::size_t i = slots_.size(); i-- > 1;)
    if (slots_[i].voice) return static_cast<int32_t>(i);
  return 0;
}

int32_t VoiceManager::default_voice() const {
  std::lock_guard<std::mutex> lk(table_lock_);
  return _default_voice();
}

int32_t VoiceManager::_default_voice() const {
  return _is_valid_index(last_index_) ? last_index_ : _max_index();
}

int32_t VoiceManager::search(const std::string &language, const std::string &country,
                             const std::string &name, int32_t rate) const {
  std::lock_guard<std::mutex> lk(table_lock_);
  if (language.empty() && country.empty() && name.empty() && rate == 0) {
    logger_->debug("no search terms specified, returning default.");
    return _default_voice();
  }
  logger_->trace("searching for '{}' '{}' '{}' '{}'", language, country, name, rate);
  // Starting at -1 lets a voice that matches only in language, score 0, win over nothing, while a
  // slot scored -1 can never be chosen.
  int32_t best_score = -1, best_index = 0;
  for (std::size_t i = slots_.size(); i-- > 1;) {
    const _VoiceInfo &slot = slots_[i];
    logger_->trace("checking suitability for index {}", slot.index);
    int32_t score = -1;
    if (!slot.voice) {
      logger_->trace("voice has been unloaded");
    } else {
      const QNDREN_voice *voice = slot.voice.get();
      const char *have_language = voice_header_value(voice, "LANGUAGE_CODE_ISO");
      if (!term_matches(language, have_language)) {
        logger_->trace("languages do not match: {}, {}", language, have_language);
      } else {
        logger_->trace("language matches");
        const char *have_country = voice_header_value(voice, "COUNTRY_CODE_ISO");
        bool country_ok = term_matches(country, have_country);
        if (!country_ok) logger_->trace("regions do not match: {}, {}", country, have_country);
        // A voice without a name matches only the empty request.
        bool name_ok = term_matches(name, voice->name);
        if (!name_ok)
          logger_->trace("voice names do not match: {}, {}", name, voice->name ? voice->name : "");
        bool rate_ok = rate == 0 || rate == voice->srate;
        if (!rate_ok) logger_->trace("same rates do not match: {}, {}", rate, voice->srate);
        // The name outweighs the other two together: a voice with only the right name scores 4,
        // one with the right country and rate 3. Country, name and rate are preferences, so a miss
        // lowers the score without excluding the voice.
        score = (rate_ok ? 1 : 0) + 2 * (country_ok ? 1 : 0) + 4 * (name_ok ? 1 : 0);
      }
    }
    // Slots are examined from the highest down, so of equal scores the higher index stays.
    if (score > best_score) {
      best_score = score;
      best_index = slot.index;
    }
  }
  if (best_index) {
    logger_->info("found voice at index {}", best_index);
    return best_index;
  }
  logger_->warn("could not find matching voice for '{}' '{}' '{}' '{}'", language, country, name,
                rate);
  return 0;
}

int32_t VoiceManager::_existing_index(const VoiceFileIdentifier &identifier,
                                      int32_t load_type) const {
  logger_->info("file identifier is: {}", identifier);
  // A digest that failed is no identity: such a file is loaded anew every time.
  if (identifier.is_zero()) return 0;
  auto found = identifiers_.find(identifier);
  if (found == identifiers_.end()) return 0;
  // The same path under another load type is a separate voice, so a known digest alone is not a
  // hit.
  auto type = found->second.find(load_type);
  return type == found->second.end() ? 0 : type->second;
}

QNTP_tpdb *VoiceManager::_check_voice_file(const std::string &path,
                                           const std::string &configfile) {
  QNTP_tpdb *tpdb = QNTP_tpdb_new(configfile.empty() ? nullptr : configfile.c_str());
  if (tpdb && QNTP_tpdb_load(tpdb, path.c_str())) {
    logger_->debug("voice passed integrity check");
    return tpdb;
  }
  logger_->error("voice file was invalid");
  QNTP_tpdb_delete(tpdb);
  return nullptr;
}

int32_t VoiceManager::_add_voice_to_manager(const VoiceFileIdentifier &identifier, VoicePtr voice,
                                            int32_t load_type) {
  int32_t index = _find_available_index();
  // With no slot to reuse, the index equals the vector's size and one slot is appended. The
  // reference is taken only afterwards, because growing the vector may move its elements.
  if (static_cast<std::size_t>(index) == slots_.size()) slots_.emplace_back();
  _VoiceInfo &slot = slots_[index];
  slot.index = index;
  slot.voice = std::move(voice);
  slot.load_type = load_type;
  slot.identifier = identifier;
  identifiers_[identifier][load_type] = index;
  logger_->info("finished loading '{}' at index {}", slot.voice->name ? slot.voice->name : "",
                index);
  return index;
}

int32_t VoiceManager::_find_available_index() const {
  for (std::size_t i = 1; i < slots_.size(); ++i)
    if (slots_[i].index != 0 && !slots_[i].voice) return static_cast<int32_t>(i);
  return static_cast<int32_t>(slots_.size());
}

}  // namespace qn::eng
