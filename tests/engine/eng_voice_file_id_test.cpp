/*
 * Checks that a voice file's identifier is the MD5 of the path text, not of the file's content, by
 * comparing it with what the md5sum tool prints for the same bytes. Equality and order follow from
 * that digest, so the spelling of a path decides the identity.
 */
#include "engine/eng_voice_file_id.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>

#include "tests/common/qn_test_files.h"

namespace {

using qn::eng::VoiceFileIdentifier;

// md5sum over the path's bytes (no line end), as the identity is the digest of the path text.
std::string md5sum_of_text(const std::string &text) {
  qntest::TempFile file("vfid");
  EXPECT_TRUE(qntest::write_file(file.path, text));
  int status = 0;
  std::string out = qntest::run_output("md5sum '" + file.path + "'", &status);
  EXPECT_EQ(status, 0);
  // The tool prints the digest first and the file name after it; the first 32 characters are the
  // digest.
  return out.substr(0, 32);
}

TEST(EngVoiceFileIdentifier, PrintsTheMd5OfThePathTextAs32LowerCaseHexDigits) {
  const std::regex hex32("^[0-9a-f]{32}$");
  const char *paths[] = {"", "tts.voice", "/usr/share/voices/en_us.tpdb", "rel/../a b/ü.voice"};
  for (const char *path : paths) {
    std::string printed = fmt::format("{}", VoiceFileIdentifier(path));
    EXPECT_TRUE(std::regex_match(printed, hex32)) << printed;
    EXPECT_EQ(printed, md5sum_of_text(path)) << '"' << path << '"';
  }
  EXPECT_EQ(fmt::format("{}", VoiceFileIdentifier("")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(EngVoiceFileIdentifier, TwoSpellingsOfOneFileAreTwoIdentities) {
  VoiceFileIdentifier a("/tmp/x.voice"), b("/tmp//x.voice"), c("x.voice"), a2("/tmp/x.voice");
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(a == a2);
  // Which one comes first is left open; only a strict order between them is required.
  EXPECT_TRUE(a < b || b < a);
  EXPECT_FALSE(a < a2 || a2 < a);
}

TEST(EngVoiceFileIdentifier, TheDefaultIdentifierIsAllZero) {
  VoiceFileIdentifier none;
  EXPECT_TRUE(none.is_zero());
  EXPECT_EQ(fmt::format("{}", none), std::string(32, '0'));
  // An empty path still has a digest, so it differs from no identifier.
  EXPECT_FALSE(VoiceFileIdentifier("").is_zero());
}

}  // namespace
