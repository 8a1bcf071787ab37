/*
 * Finds a voice's text models in its archive and builds one parameter object per model, filed
 * under the parameter class. The search runs from names with three leading fields down to one, and
 * list() later hands out each group in that same order.
 */
#include "textmodels/tp_data.h"

#include <cstring>
#include <exception>
#include <string>

#include "textmodels/tp_diacritics.h"
#include "textmodels/tp_lts.h"

namespace qn::tp {

TPData::TPData() : logger_(gen::get_logger("TPData")) {}

TPData::TPData(const std::shared_ptr<gen::Logger> &parent)
    : logger_(parent ? parent->get_child("TPData") : gen::get_logger("TPData")) {}

bool TPData::load_all(const io::Archive &archive) {
  // Both loads finish before their results are combined; written as one && expression, a false
  // from the first would skip the second.
  bool diacritics = _load_asset_of_type<Diacritics::Parameters>(archive);
  bool lts = _load_asset_of_type<LTS::Parameters>(archive);
  return diacritics && lts;
}

template <class P>
bool TPData::_load_asset_of_type(const io::Archive &archive) {
  logger_->info("loading {} assets", P::SYSTEM_NAME);
  std::shared_ptr<gen::Logger> kind = logger_->get_child(P::SYSTEM_NAME);
  List &list = data_[std::type_index(typeid(P))];
  // The extra 1 is the colon before the search text: with a 15-character TPDB_SEARCH, a
  // 21-character name keeps its first 5 characters as the asset.
  const std::size_t suffix = std::strlen(P::TPDB_SEARCH) + 1;
  static const char *const kPasses[][2] = {{"loading voice level assets", "*:*:*"},
                                           {"loading accent/region level assets", "*:*"},
                                           {"loading language level assets", "*"}};
  for (const auto &pass : kPasses) {
    kind->trace(pass[0]);
    for (auto it = archive.grep(std::string(pass[1]) + ":" + P::TPDB_SEARCH); !it.at_end(); it.next()) {
      const std::string &name = it->name();
      const std::string asset = name.substr(0, name.size() - suffix);
      kind->trace("loading assets for: '{}'", asset);
      // Whatever one model throws, the voice keeps the others.
      try {
        auto parameters = std::make_shared<P>(archive, asset, logger_);
        if (parameters->set()) list.push_back(parameters);
      } catch (const std::exception &) {
        kind->error("loading assets for: '{}' failed", asset);
      } catch (...) {
        kind->error("loading assets for: '{}' failed", asset);
      }
    }
  }
  logger_->debug("loaded {} {} asset parameters", list.size(), P::SYSTEM_NAME);
  return true;
}

// The template body is visible only here, so another parameter class needs its own line.
template bool TPData::_load_asset_of_type<LTS::Parameters>(const io::Archive &);
template bool TPData::_load_asset_of_type<Diacritics::Parameters>(const io::Archive &);

}  // namespace qn::tp
