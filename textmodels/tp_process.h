// The pattern shared by the neural text models: a parameter object holds a loaded model and the
// asset it serves; a runner applies one parameter object and keeps the per-use state; a manager
// owns an asset tree of runners and answers requests for an asset with the runner it finds.
#ifndef QN_TEXTMODELS_TP_PROCESS_H
#define QN_TEXTMODELS_TP_PROCESS_H

#include <memory>
#include <vector>

#include "support/gen_asset.h"
#include "support/gen_asset_tree.h"
#include <string>

#include "dnn/qndnn_types.h"
#include "support/gen_logger.h"
#include "textmodels/io_archive.h"

namespace qn::tp::process {

// The encoder-decoder network of a text model, read from the voice data as the composite object
// name. Throws std::runtime_error with the text failure when it does not load ("failed to load
// encoder decoder network") or cannot convert: its decoder's start token must be above 0, since
// a reset writes the start token into the token tensor only then, and otherwise each conversion
// would begin from the last one's final token ("network start token must be above 0, not {}").
std::shared_ptr<QNDNN_EncoderDecoder> load_network(const io::Archive &archive, const std::string &name,
                                                   gen::Logger &logger, const char *failure);

class Parameters {
 public:
  virtual ~Parameters() = default;
  // Whether the object holds a usable model; objects that are not set are dropped at loading.
  virtual bool set() const = 0;
  // The logger becomes the parent's child named by the class's system name.
  virtual void set_logger(const std::shared_ptr<gen::Logger> &parent) = 0;

  const gen::Asset &asset() const { return asset_; }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

 protected:
  std::shared_ptr<gen::Logger> logger_;
  gen::Asset asset_;
};

template <class P>
class Runner {
 public:
  Runner(std::shared_ptr<P> parameters, const std::shared_ptr<gen::Logger> &parent)
      : parameters_(std::move(parameters)),
        logger_(parent ? parent->get_child(P::SYSTEM_NAME)
                       : gen::get_logger("TP")->get_child(P::SYSTEM_NAME)) {}
  virtual ~Runner() = default;

  const std::shared_ptr<P> &parameters() const { return parameters_; }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

 protected:
  std::shared_ptr<P> parameters_;
  std::shared_ptr<gen::Logger> logger_;
};

// P supplies SYSTEM_NAME and tree_key(asset), the asset without the field that its kind of model
// ignores in lookups.
template <class P, class R>
class Manager {
 public:
  Manager() : logger_(gen::get_logger("TP")->get_child(P::SYSTEM_NAME)) {}

  void set_parent_logger(const std::shared_ptr<gen::Logger> &parent) {
    if (parent) logger_ = parent->get_child(P::SYSTEM_NAME);
  }

  // One runner per entry, registered at the entry's key and its ancestors; every entry must be
  // of class P. Later entries replace earlier ones at the keys they share.
  void add_runners(const std::vector<std::shared_ptr<Parameters>> &entries) {
    logger_->debug("creating {} runner(s)", entries.size());
    std::shared_ptr<gen::Logger> parent = logger_->parent();
    for (const auto &entry : entries) {
      auto parameters = std::static_pointer_cast<P>(entry);
      if (!parameters) continue;
      tree_.overwrite(P::tree_key(parameters->asset()), parameters, parent);
    }
    logger_->trace("asset tree contains {} nodes(s)", tree_.size());
  }

  const gen::AssetTree<R> &tree() const { return tree_; }
  // Number of keys in the tree; the text-processing stages switch on only when it is not 0.
  std::size_t size() const { return tree_.size(); }
  bool empty() const { return tree_.empty(); }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

 protected:
  std::shared_ptr<gen::Logger> logger_;
  gen::AssetTree<R> tree_;
};

}  // namespace qn::tp::process

#endif
