// Replays a fuzz target's seed corpus without libFuzzer: every file in the folders or files given,
// then a fixed number of deterministic mutations of each (bit flips, truncations, byte runs), so
// that the ordinary test run exercises each reader on damaged input too.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> g_files;

void collect(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    DIR *dir = opendir(path.c_str());
    if (!dir) return;
    while (dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      collect(path + "/" + e->d_name);
    }
    closedir(dir);
  } else if (S_ISREG(st.st_mode)) {
    g_files.push_back(path);
  }
}

std::vector<uint8_t> slurp(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint32_t next_rand() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return static_cast<uint32_t>(g_state);
}

void run(const std::vector<uint8_t> &v) {
  // A fresh copy, so that a reader that overruns is caught by the sanitizers at the exact end.
  std::vector<uint8_t> copy(v);
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) collect(argv[i]);
  const int mutations = 200;
  run({});
  for (const std::string &path : g_files) {
    std::vector<uint8_t> seed = slurp(path);
    run(seed);
    for (int m = 0; m < mutations; ++m) {
      std::vector<uint8_t> v = seed;
      switch (next_rand() % 4) {
        case 0:
          if (!v.empty()) v[next_rand() % v.size()] ^= static_cast<uint8_t>(1u << (next_rand() % 8));
          break;
        case 1:
          if (!v.empty()) v.resize(next_rand() % v.size());
          break;
        case 2:
          if (!v.empty()) {
            size_t at = next_rand() % v.size();
            size_t n = 1 + next_rand() % 8;
            uint8_t b = static_cast<uint8_t>(next_rand());
            for (size_t k = 0; k < n && at + k < v.size(); ++k) v[at + k] = b;
          }
          break;
        default: {
          size_t at = v.empty() ? 0 : next_rand() % (v.size() + 1);
          v.insert(v.begin() + static_cast<long>(at), static_cast<uint8_t>(next_rand()));
          break;
        }
      }
      run(v);
    }
  }
  std::printf("%zu seed files, %d mutations each\n", g_files.size(), mutations);
  return 0;
}
