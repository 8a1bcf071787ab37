// Audio-library images lie in voice files. A library the reader accepts must be safe to search
// and to write again, and the written image must read back the same library.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/qndr_abuf_library.h"
#include "audio/qndr_abuf_library_internal.h"

namespace {

std::vector<uint32_t> image_of(const QNDR_abuf_library *lib) {
  std::vector<uint32_t> out(static_cast<size_t>((QNDR_abuf_library_data_sz(lib) + 3) / 4));
  char *end = QNDR_abuf_library_fill_data(lib, reinterpret_cast<char *>(out.data()));
  if (static_cast<uint64_t>(end - reinterpret_cast<char *>(out.data())) != QNDR_abuf_library_data_sz(lib)) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint32_t> img((size + 3) / 4 + 1);
  if (size) std::memcpy(img.data(), data, size);
  QNDR_abuf_library *lib = QNDR_abuf_library_new_const(img.data(), size);
  if (!lib) return 0;
  if (QNDR_abuf_library_data_sz(lib) > size) abort();
  for (int32_t i = 0; i <= qn::alib::size(lib); ++i) {
    const char *name = qn::alib::name(lib, i);
    qn::alib::description(lib, i);
    if (i < qn::alib::size(lib) && qn::alib::get(lib, name, -1) == nullptr) abort();
  }
  std::vector<uint32_t> out = image_of(lib);
  QNDR_abuf_library *again = QNDR_abuf_library_new_const(out.data(), out.size() * 4);
  if (!again || qn::alib::size(again) != qn::alib::size(lib) || image_of(again) != out) abort();
  std::vector<uint32_t> desc(2 * QNDR_abuf_library_desc_sz(lib));
  if (QNDR_abuf_library_fill_desc(lib, desc.data()) != desc.data() + desc.size()) abort();
  QNDR_abuf_library_delete(again);
  QNDR_abuf_library_delete(lib);
  return 0;
}
