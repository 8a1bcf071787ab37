// File and process helpers the suites share: whole-file reads and writes, temporary files and
// folders that clean up after themselves, and shell commands whose output a test reads.
#ifndef QN_TESTS_SUPPORT_QN_TEST_FILES_H
#define QN_TESTS_SUPPORT_QN_TEST_FILES_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qntest {

// Everything left in an open stream; what was read before an error is kept.
inline std::string read_stream(FILE *f) {
  std::string out;
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The file's bytes; empty when it cannot be opened.
inline std::string read_file(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string out = read_stream(f);
  std::fclose(f);
  return out;
}

// Replaces the file with the bytes; false when it cannot be opened or not all was written.
inline bool write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Runs the command through the shell and returns its exit status.
inline int run(const std::string &cmd) { return std::system(cmd.c_str()); }

// Runs the command through the shell and returns what it wrote to standard output; *status
// gets pclose's result, or -1 when the command could not be started.
inline std::string run_output(const std::string &cmd, int *status = nullptr) {
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return std::string();
  }
  std::string out = read_stream(p);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// A file name unique to this process (the file made empty), removed when the object goes;
// made is false when no file could be made.
struct TempFile {
  std::string path;
  bool made = false;
  explicit TempFile(const std::string &tag = "test") {
    std::string tmpl = "/tmp/qn_" + tag + "_XXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd >= 0) {
      close(fd);
      made = true;
    }
    path = tmpl;
  }
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const char *c_str() const { return path.c_str(); }
};

// A fresh folder, removed with all it holds when the object goes; path is empty when none
// could be made.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string &tag = "test") {
    std::string tmpl = "/tmp/qn_" + tag + "_XXXXXX";
    if (mkdtemp(&tmpl[0])) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const char *c_str() const { return path.c_str(); }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

}  // namespace qntest

#endif
