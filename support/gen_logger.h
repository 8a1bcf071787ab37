// Named loggers of the class-based layer. A logger has a dotted name; a child is named by its
// parent's name, a dot and its own name, and writes through its parent's sinks. Top-level loggers
// take their level from the environment variable QNDR_LOG_LEVEL, children take their parent's.
// Logging never fails a caller.
#ifndef QN_SUPPORT_GEN_LOGGER_H
#define QN_SUPPORT_GEN_LOGGER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace qn::gen {

class Logger : public spdlog::logger {
 public:
  Logger(std::string name, std::vector<spdlog::sink_ptr> sinks);
  ~Logger() override;

  // The child named name() + "." + child, made on first request over this logger's own sinks
  // and at this logger's level; later requests give the same object.
  std::shared_ptr<Logger> get_child(const std::string &child);

  // Sets this logger's level and, in name order, that of every child below it.
  void set_level(spdlog::level::level_enum level);

  // A new top-level logger named by the text before the last "." (the whole name without one).
  // It is not the logger that made this one.
  std::shared_ptr<Logger> parent() const;

  void set_level_to_default();
  void set_level_to_env_var();

  // The level text that QNDR_LOG_LEVEL assigns to name, or the empty text.
  static std::string get_level_from_env_var(const std::string &name);

  const std::map<std::string, std::shared_ptr<Logger>> &children() const { return children_; }

 private:
  std::map<std::string, std::shared_ptr<Logger>> children_;
};

// A new logger on a new colour standard-error sink at every call; nothing is registered.
std::shared_ptr<Logger> get_logger(const std::string &name);

}  // namespace qn::gen

#endif
