#include "support/gen_md5_digest.h"

#include <cstdio>

#include <mbedtls/md5.h>

#include "support/gen_logger.h"

namespace qn::gen {

namespace {

// The digest functions keep no logger: a fresh one is fetched only when there is a failure to
// tell, which is rare enough that the cost of a sink does not matter.
std::shared_ptr<Logger> hashing_logger() { return get_logger("GEN")->get_child("Hashing"); }

// Frees the context on every way out of a file digest.
struct Md5Context {
  mbedtls_md5_context ctx;
  Md5Context() { mbedtls_md5_init(&ctx); }
  ~Md5Context() { mbedtls_md5_free(&ctx); }
};

}  // namespace

void MD5Digest::clear() { bytes_.fill(0); }

bool MD5Digest::is_zero() const {
  for (std::uint8_t b : bytes_)
    if (b) return false;
  return true;
}

bool MD5Digest::calculate_text_md5(const std::string &text) {
  if (mbedtls_md5_ret(reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                      bytes_.data()) != 0) {
    hashing_logger()->error("failed to calculate md5 hash.");
    clear();
    return false;
  }
  return true;
}

bool MD5Digest::calculate_file_md5(const std::string &path) {
  clear();
  Md5Context md5;
  if (mbedtls_md5_starts_ret(&md5.ctx) != 0) {
    hashing_logger()->error("failed to initialise md5 hash.");
    return false;
  }
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    hashing_logger()->warn("failed to open file.");
    return false;
  }
  unsigned char chunk[64];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (mbedtls_md5_update_ret(&md5.ctx, chunk, got) != 0) {
      std::fclose(file);
      hashing_logger()->error("failed to update md5 hash.");
      clear();
      return false;
    }
    // A short read is the end of the file or a read error; either way nothing more comes.
    if (got < sizeof chunk) break;
  }
  // A read error is no end of the file: a directory opens for reading and then fails every
  // read (EISDIR), which would otherwise give the empty file's digest.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    hashing_logger()->error("failed to read file.");
    clear();
    return false;
  }
  if (mbedtls_md5_finish_ret(&md5.ctx, bytes_.data()) != 0) {
    hashing_logger()->error("failed to finish md5 hash.");
    clear();
    return false;
  }
  return true;
}

std::string MD5Digest::hex() const {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SIZE);
  for (std::uint8_t b : bytes_) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace qn::gen
