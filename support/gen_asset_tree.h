// A map from assets to shared runners whose lookup climbs from an asset to its parents, so that
// a request is answered by the most specific runner held: voice, then accent or region, then
// language.
#ifndef QN_SUPPORT_GEN_ASSET_TREE_H
#define QN_SUPPORT_GEN_ASSET_TREE_H

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "support/gen_asset.h"

namespace qn::gen {

template <class R>
class AssetTree : public std::map<Asset, std::shared_ptr<R>> {
 public:
  // The runner at the asset or its nearest ancestor; std::out_of_range when there is none.
  std::shared_ptr<R> at(const Asset &asset) const {
    Asset key = asset;
    for (;;) {
      auto found = this->find(key);
      if (found != this->end()) return found->second;
      if (!key.language[0]) throw std::out_of_range("no runner for the asset or its parents");
      key = key.parent();
    }
  }

  // Makes one runner from args and stores it at the asset and every ancestor down to language
  // level, replacing what was there; the empty asset is written only when it is the key itself.
  template <class... Args>
  std::shared_ptr<R> overwrite(const Asset &asset, Args &&...args) {
    auto runner = std::make_shared<R>(std::forward<Args>(args)...);
    (*this)[asset] = runner;
    for (Asset p = asset.parent(); p.language[0]; p = p.parent()) (*this)[p] = runner;
    return runner;
  }
};

}  // namespace qn::gen

#endif
