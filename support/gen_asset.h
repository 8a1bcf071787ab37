// The key under which a language-specific text model is stored and found: a language,
// optionally narrowed by an accent or a region, optionally narrowed further to one voice.
// Messages go to the logger "Assets", fetched when a message is written.
#ifndef QN_SUPPORT_GEN_ASSET_H
#define QN_SUPPORT_GEN_ASSET_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include <fmt/ostream.h>

namespace qn::gen {

extern const std::string _LOG_NAME;

namespace asset_id {
// The field at which name parsing stops.
enum Fields { Language = 0, Accent = 1, Region = 2, Voice = 3 };
}  // namespace asset_id

struct Asset {
  char language[3];
  char accent[3];
  char region[3];
  char voice[4];

  Asset();
  // Codes of 2, 2, 2 and 3 letters (or empty), lower-cased; a code of another length, or a
  // combination that is not valid, gives the empty asset.
  Asset(const std::string &language, const std::string &accent, const std::string &region,
        const std::string &voice);
  // Copied as they are, without any check.
  Asset(const char (&language)[3], const char (&accent)[3], const char (&region)[3],
        const char (&voice)[4]);
  Asset(const Asset &other) = default;
  Asset &operator=(const Asset &other) = default;
  // Copies the codes and clears the source.
  Asset(Asset &&other) noexcept;
  Asset &operator=(Asset &&other) noexcept;

  void clear();
  bool empty() const;
  // Logs every problem it finds; true only when there is none.
  bool valid() const;

  Asset parent() const;
  Asset strip_accent() const;
  Asset strip_region() const;

  // Fill this asset from a model name language[:second[:voice]]; 0 when the name cannot be used.
  std::uint64_t parse_name_to_accent(const std::string &name, asset_id::Fields limit);
  std::uint64_t parse_name_to_region(const std::string &name, asset_id::Fields limit);

 private:
  std::uint64_t _parse_asset_name(const std::string &name, asset_id::Fields limit, char *second,
                                  asset_id::Fields second_field);
};

bool operator<(const Asset &a, const Asset &b);
bool operator==(const Asset &a, const Asset &b);
inline bool operator!=(const Asset &a, const Asset &b) { return !(a == b); }
// language = "en" accent = "" region = "" voice = "abc"
std::ostream &operator<<(std::ostream &out, const Asset &asset);

}  // namespace qn::gen

template <>
struct fmt::formatter<qn::gen::Asset> : fmt::ostream_formatter {};

#endif
