/*
 * Makes loggers that write each formatted line to the libraries' error output and take their level
 * from the environment. get_logger builds a top-level logger on its own sink, sets the critical
 * default, then lets QNDR_LOG_LEVEL replace it. get_child hangs further loggers below it in
 * children_, and set_level passes a level down that tree.
 */
#include "support/gen_logger.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "foundation/qntp_errout.h"

namespace qn::gen {

namespace {

// Every line of every named logger goes out as one message through the libraries' standard
// error, so that a host's sink receives the loggers' lines with the rest.
class ErroutSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // base_sink calls this with its mutex held, so loggers sharing the sink write one line at a
  // time. The buffer has no terminator, hence the explicit length.
  void sink_it_(const spdlog::details::log_msg &msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    QNTP_errout_write(line.data(), static_cast<int64_t>(line.size()));
  }
  void flush_() override {}
};

}  // namespace

Logger::Logger(std::string name, std::vector<spdlog::sink_ptr> sinks)
    : spdlog::logger(std::move(name), sinks.begin(), sinks.end()) {}

Logger::~Logger() = default;

std::shared_ptr<Logger> Logger::get_child(const std::string &child) {
  std::string full = name() + "." + child;
  auto found = children_.find(full);
  if (found != children_.end()) return found->second;
  auto made = std::make_shared<Logger>(full, sinks());
  children_.emplace(full, made);
  made->set_level(level());
  return made;
}

// Hides the base class's non-virtual set_level, so a call through a spdlog::logger pointer leaves
// the children as they are.
void Logger::set_level(spdlog::level::level_enum level) {
  spdlog::logger::set_level(level);
  for (auto &child : children_) child.second->set_level(level);
}

std::shared_ptr<Logger> Logger::parent() const {
  const std::string &own = name();
  std::string::size_type dot = own.rfind('.');
  return get_logger(dot == std::string::npos ? own : own.substr(0, dot));
}

void Logger::set_level_to_default() { set_level(spdlog::level::critical); }

// An unset variable, no matching entry or an unknown level text leaves the current level in place.
void Logger::set_level_to_env_var() {
  std::string text = get_level_from_env_var(name());
  if (text.empty()) return;
  spdlog::level::level_enum level = spdlog::level::from_str(text);
  // The lookup answers "off" for every text it does not know; only a real "off" silences.
  if (level == spdlog::level::off && text != "off" && text != "OFF") return;
  set_level(level);
}

// Entries are separated by commas, each name=level or a bare level. The first entry whose key is a
// prefix of name wins, so narrower keys belong first; failing that, the last bare level applies.
// "info,Assets=debug" gives debug for "Assets" and "Assets.x", and info for "Parser".
std::string Logger::get_level_from_env_var(const std::string &name) {
  const char *value = std::getenv("QNDR_LOG_LEVEL");
  if (!value) return std::string();
  std::string all(value);
  std::string fallback;
  std::string::size_type start = 0;
  while (start <= all.size()) {
    std::string::size_type comma = all.find(',', start);
    std::string token = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // One past the end is what stops the loop, since a start equal to the size still reads an
    // empty last token.
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    if (token.empty()) continue;
    std::string::size_type eq = token.find('=');
    if (eq == std::string::npos) {
      if (name.empty()) return token;
      fallback = token;
      continue;
    }
    std::string key = token.substr(0, eq);
    std::string::size_type end = token.find('=', eq + 1);
    std::string level =
        token.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    // An empty key, as in "=debug", matches every name, even the empty one.
    bool matches = key.empty() || (!name.empty() && name.compare(0, key.size(), key) == 0);
    if (matches) return level;
  }
  return fallback;
}

std::shared_ptr<Logger> get_logger(const std::string &name) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<ErroutSink>()};
  auto logger = std::make_shared<Logger>(name, std::move(sinks));
  // The default comes first because the environment step may set nothing.
  logger->set_level_to_default();
  logger->set_level_to_env_var();
  return logger;
}

}  // namespace qn::gen
