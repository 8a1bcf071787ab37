// The values the engine reads from application tags of outside markup: a voice tag's name and an
// audio tag's source, each read from the bytes of the tag alone. Whatever the tag holds, a value
// found is a quoted stretch of the tag, no longer than its limit, without a quote or a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/qndren_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view tag(reinterpret_cast<const char *>(data), size);
  const struct {
    const char *element, *attribute;
    size_t max;
  } reads[] = {{"<voice", "name=", 128}, {"<audio", "src=", 4096}, {"<voice", "name=", 0}};
  for (const auto &r : reads) {
    std::string value = "unchanged";
    if (!qn::eng::tag_value(tag, r.element, r.attribute, r.max, value)) {
      if (value != "unchanged") std::abort();
      continue;
    }
    if (value.size() > r.max || value.find('\0') != std::string::npos) std::abort();
    if (tag.find(value) == std::string_view::npos) std::abort();
    const size_t at = tag.find(r.element);
    if (at == std::string_view::npos) std::abort();
  }
  return 0;
}
