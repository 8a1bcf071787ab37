/*
 * Parses and hands out cJSON trees, each held together with a flag that tells whether its holder
 * frees it. Parsing or copying a tree gives an owning object, child_object gives a borrowing view,
 * and get_valid_object is the lookup behind the views, where a member's kind is checked before it
 * is returned.
 */
#include "support/io_json.h"

#include <ostream>

namespace qn::io {

namespace json {

std::shared_ptr<gen::Logger> logger() { return gen::get_logger("JSON"); }

bool chk_is_object(const cJSON *node) { return cJSON_IsObject(node); }
bool chk_is_number(const cJSON *node) { return cJSON_IsNumber(node); }
bool chk_is_string(const cJSON *node) { return cJSON_IsString(node) && node->valuestring; }
bool chk_is_positive(const cJSON *node) { return cJSON_IsNumber(node) && node->valueint >= 0; }

cJSON *get_valid_object(const cJSON *parent, const std::string &name, Check check, bool required) {
  if (!parent) {
    if (required) logger()->error("parent for '{0}' is null", name);
    return nullptr;
  }
  cJSON *member = cJSON_GetObjectItemCaseSensitive(parent, name.c_str());
  if (member) {
    // A null check accepts a member of whatever kind.
    if (!check || check(member)) return member;
    logger()->error("'{0}' is not the correct type", name);
    return nullptr;
  }
  if (required) logger()->warn("cannot find '{0}'", name);
  return nullptr;
}

cJSON *get_valid_object(const JSON &parent, const std::string &name, Check check, bool required) {
  return get_valid_object(parent.tree(), name, check, required);
}

}  // namespace json

JSON::JSON(const char *text) : tree_(nullptr), owns_(false) {
  if (!text) {
    json::logger()->error("jsonstr was null");
    return;
  }
  tree_ = cJSON_Parse(text);
  if (!tree_) {
    json::logger()->error("jsonstr could not be parsed");
    return;
  }
  owns_ = true;
}

// owns_ reads the new tree_, not the other's; this works because tree_ is declared first and so
// initialised first. A failed duplication leaves a null tree that is not owned.
JSON::JSON(const JSON &other)
    : tree_(other.tree_ ? cJSON_Duplicate(other.tree_, 1) : nullptr), owns_(tree_ != nullptr) {}

JSON::JSON(JSON &&other) noexcept : tree_(other.tree_), owns_(other.owns_) {
  other.tree_ = nullptr;
  other.owns_ = false;
}

JSON &JSON::operator=(const JSON &other) {
  if (this == &other) return *this;
  // The copy is made before the release, since other may be a view into the tree that is about to
  // be freed.
  cJSON *copy = other.tree_ ? cJSON_Duplicate(other.tree_, 1) : nullptr;
  release();
  tree_ = copy;
  owns_ = copy != nullptr;
  return *this;
}

JSON &JSON::operator=(JSON &&other) noexcept {
  if (this == &other) return *this;
  release();
  tree_ = other.tree_;
  owns_ = other.owns_;
  other.tree_ = nullptr;
  other.owns_ = false;
  return *this;
}

JSON::~JSON() { release(); }

// A borrowed tree is only forgotten; both fields are cleared, so a second call does nothing.
void JSON::release() {
  if (owns_ && tree_) cJSON_Delete(tree_);
  tree_ = nullptr;
  owns_ = false;
}

JSON JSON::child_object(const std::string &name, bool required) const {
  return JSON(json::get_valid_object(tree_, name, json::chk_is_object, required), false);
}

std::ostream &operator<<(std::ostream &out, const JSON &json) {
  if (!json.tree()) return out << "{}";
  char *text = cJSON_Print(json.tree());
  if (!text) return out << "{}";
  out << text;
  cJSON_free(text);
  return out;
}

}  // namespace qn::io
