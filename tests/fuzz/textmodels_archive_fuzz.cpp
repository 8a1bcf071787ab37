// A voice file's neural text models from outside bytes: the container's index read by the
// archive, every object listed and read as its type asks (float parameter tables among them),
// the model data loaded (letter-to-sound and diacritic restoration, each model's information
// object and network), and the models run on a word and a phrase. The same bytes also go through the index parser as an index text.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static qntest::TempFile file("fuzz_textmodels_archive");
  static auto quiet = qn::gen::get_logger("FUZZ");
  quiet->set_level(spdlog::level::off);
  qn::io::archive::parse_index(std::string(reinterpret_cast<const char *>(data), size), quiet);
  if (!fuzzsupport::write_bytes(file.path, data, size)) return 0;
  qn::io::Archive archive(file.path, quiet);
  for (auto it = archive.grep(""); !it.at_end(); it.next()) {
    if (it->type() == "TPOBJ_JSON") archive.get_object<qn::io::JSON>(*it);
    if (it->type() == "TPOBJ_STR2DBLARRAY") archive.get_object<QNTP_str2doublearray>(*it);
    if (it->type() == "TPOBJ_F32TABLE") archive.get_object<QNDNN_f32table>(*it);
  }
  qn::tp::TPData models(quiet);
  models.load_all(archive);
  qn::tp::Channel channel(quiet);
  channel.set_data(models);
  channel.lts().pronounce("en", "us", qn::gen::UnicodeString("abe"));
  qn::gen::Asset es("es", "", "es", "");
  auto &d = channel.diacritics();
  d.start_phrase(es);
  d.add_word(es, qn::gen::UnicodeString("cancion"));
  d.add_word(es, qn::gen::UnicodeString("nino"));
  d.finish_phrase(es);
  qn::gen::UnicodeString out;
  for (int k = 0; k < 4; ++k) d.next_word(es, out);
  return 0;
}
