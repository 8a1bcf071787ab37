// The effects' side of the numpy reference (tests/ref/effects_numpy.py): runs the envelope
// tracker, the compressor and the reverb model on raw files the script wrote.
//
//   effects_ref track IN.f64 SRATE OUT   OUT/peak.f64, OUT/mid.f64 (count values each), OUT/ok.txt
//   effects_ref drc IN.f64 SRATE RATIO OUT.f64        double_drc in place
//   effects_ref reverb IN.f32 SRATE ROOM DAMP WET DRY OUT.f32   the model in place, mono
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "synth/qndsp_effects.h"
#include "synth/qndsp_reverb.h"

namespace {

template <class T>
std::vector<T> read_raw(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> v(bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

template <class T>
void write_raw(const std::string &path, const T *v, size_t n) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(v), static_cast<std::streamsize>(n * sizeof(T)));
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "track" && argc == 5) {
    std::vector<double> x = read_raw<double>(argv[2]);
    const int64_t n2 = QNDSP_peak_track_size(static_cast<int64_t>(x.size()));
    std::vector<double> peak(static_cast<size_t>(n2)), mid(static_cast<size_t>(n2));
    const int ok = QNDSP_peak_track(x.data(), static_cast<int64_t>(x.size()), peak.data(), mid.data(), std::atoi(argv[3]));
    const std::string out = argv[4];
    write_raw(out + "/peak.f64", peak.data(), x.size());
    write_raw(out + "/mid.f64", mid.data(), x.size());
    std::ofstream(out + "/ok.txt") << ok << "\n";
    return 0;
  }
  if (mode == "drc" && argc == 6) {
    std::vector<double> x = read_raw<double>(argv[2]);
    QNDSP_effects *e = QNDSP_effects_new();
    QNDSP_effects_double_drc(e, x.data(), static_cast<int64_t>(x.size()), std::atoi(argv[3]), std::atof(argv[4]));
    QNDSP_effects_delete(e);
    write_raw(argv[5], x.data(), x.size());
    return 0;
  }
  if (mode == "reverb" && argc == 9) {
    std::vector<float> x = read_raw<float>(argv[2]);
    auto model = std::make_unique<qn::dnn::reverb::revmodel>(std::atoi(argv[3]));
    model->setroomsize(static_cast<float>(std::atof(argv[4])));
    model->setdamp(static_cast<float>(std::atof(argv[5])));
    model->setwet(static_cast<float>(std::atof(argv[6])));
    model->setdry(static_cast<float>(std::atof(argv[7])));
    model->processreplace(x.data(), x.data(), x.data(), x.data(), static_cast<int64_t>(x.size()), 1);
    write_raw(argv[8], x.data(), x.size());
    return 0;
  }
  std::fprintf(stderr, "usage: effects_ref track IN SRATE OUT | drc IN SRATE RATIO OUT | reverb IN SRATE R D W Y OUT\n");
  return 2;
}
