// The neural text models of one voice: every letter-to-sound and diacritic-restoration parameter
// object found in the voice's data base, grouped by parameter class, voice-level models first,
// then accent- or region-level ones, then language-level ones (the order in which a channel's
// managers register their runners, so that each key ends with its own model). Filled once while
// the voice loads, read-only afterwards; channels share the parameter objects.
#ifndef QN_TEXTMODELS_TP_DATA_H
#define QN_TEXTMODELS_TP_DATA_H

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "support/gen_logger.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_process.h"

namespace qn::tp {

class TPData {
 public:
  using List = std::vector<std::shared_ptr<process::Parameters>>;

  // Logger "TPData".
  TPData();
  // Logger: the parent's child "TPData".
  explicit TPData(const std::shared_ptr<gen::Logger> &parent);

  // The diacritic-restoration models, then the letter-to-sound models. A model that fails to
  // load, for whatever reason, is logged ("loading assets for: '{}' failed") and skipped; the
  // others load. Always true.
  bool load_all(const io::Archive &archive);

  template <class P>
  bool _load_asset_of_type(const io::Archive &archive);

  // The list of a parameter class, empty when there is none.
  template <class P>
  const List &list() const {
    auto found = data_.find(std::type_index(typeid(P)));
    return found == data_.end() ? empty_ : found->second;
  }
  const std::unordered_map<std::type_index, List> &data() const { return data_; }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

 private:
  std::shared_ptr<gen::Logger> logger_;
  std::unordered_map<std::type_index, List> data_;
  List empty_;
};

}  // namespace qn::tp

#endif
