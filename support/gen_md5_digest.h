// MD5 digests of texts and files (mbed TLS). A digest is 16 bytes in the order MD5 produces them;
// all zero is the value of a failed or cleared digest, which callers read as "no identity".
// Nothing here throws: failures are logged through "GEN.Hashing" and answered with false.
#ifndef QN_SUPPORT_GEN_MD5_DIGEST_H
#define QN_SUPPORT_GEN_MD5_DIGEST_H

#include <array>
#include <cstdint>
#include <string>

namespace qn::gen {

class MD5Digest {
 public:
  static constexpr std::size_t SIZE = 16;

  // Sets all 16 bytes to zero.
  void clear();
  // The digest of the text's bytes (its length, no terminator). false, with the digest cleared,
  // when the hash cannot be computed.
  bool calculate_text_md5(const std::string &text);
  // The digest of the file's whole contents, read as raw bytes in chunks of 64. false, with the
  // digest cleared, when the file cannot be opened or the hash fails.
  bool calculate_file_md5(const std::string &path);

  // Byte 0 first, each byte compared as unsigned.
  bool operator<(const MD5Digest &other) const { return bytes_ < other.bytes_; }
  bool operator==(const MD5Digest &other) const { return bytes_ == other.bytes_; }
  bool is_zero() const;

  const std::array<std::uint8_t, SIZE> &bytes() const { return bytes_; }
  // 32 lower-case hexadecimal digits, byte 0 first.
  std::string hex() const;

 private:
  std::array<std::uint8_t, SIZE> bytes_{};
};

}  // namespace qn::gen

#endif
