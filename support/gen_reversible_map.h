// A one-to-one map between symbols and 32-bit codes, kept in both directions. An assignment that
// would give one code to two symbols is refused.
#ifndef QN_SUPPORT_GEN_REVERSIBLE_MAP_H
#define QN_SUPPORT_GEN_REVERSIBLE_MAP_H

#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qn::gen {

template <class K>
class ReversibleMap {
 public:
  std::unordered_map<K, std::int32_t> forward;
  std::unordered_map<std::int32_t, K> reverse;

  void assign(const std::pair<K, std::int32_t> &entry) {
    auto owner = reverse.find(entry.second);
    if (owner != reverse.end()) {
      if (owner->second == entry.first) return;
      throw std::invalid_argument("value already exists in reversable map\n");
    }
    auto old = forward.find(entry.first);
    if (old != forward.end()) reverse.erase(old->second);
    forward[entry.first] = entry.second;
    reverse.insert_or_assign(entry.second, entry.first);
  }
};

}  // namespace qn::gen

#endif
