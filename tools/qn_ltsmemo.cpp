// The letter-to-sound memo of a data base: the data base's own neural letter-to-sound model run on
// a list of words (the first field of each line, up to a TAB), and each word with the model's
// pronunciation written as one member of a JSON object, to be stored beside the model as
// "TPOBJ_JSON:<asset>:lts:memo". The channel then answers those words from the memo, exactly as
// the model would, without running it.
//
//   qn_ltsmemo DB ASSET WORDS OUT        e.g. qn_ltsmemo en_us.tpdb en:us heldout.txt memo.json
#include <cjson/cJSON.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "textmodels/io_archive.h"
#include "textmodels/tp_dnnlts.h"

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qn_ltsmemo DB ASSET WORDS OUT\n");
    return 2;
  }
  qn::io::Archive archive{std::string(argv[1])};
  std::unique_ptr<qn::tp::DNNLTS_Parameters> model;
  try {
    model = std::make_unique<qn::tp::DNNLTS_Parameters>(archive, argv[2], nullptr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "qn_ltsmemo: no letter-to-sound model %s in %s: %s\n", argv[2], argv[1], e.what());
    return 1;
  }
  qn::tp::DNNLTS_Runner runner(*model);
  std::ifstream in(argv[3]);
  if (!in) {
    std::fprintf(stderr, "qn_ltsmemo: cannot read %s\n", argv[3]);
    return 1;
  }
  cJSON *memo = cJSON_CreateObject();
  std::string line;
  size_t words = 0;
  while (std::getline(in, line)) {
    const std::string word = line.substr(0, line.find('\t'));
    if (word.empty()) continue;
    // Keyed as the channel asks: in the model's normal form.
    const qn::gen::UnicodeString text(qn::gen::UnicodeString(word), model->unicode_form());
    if (cJSON_GetObjectItemCaseSensitive(memo, text.c_str())) continue;
    cJSON_AddStringToObject(memo, text.c_str(), runner.pronounce(text).c_str());
    ++words;
  }
  char *printed = cJSON_PrintUnformatted(memo);
  cJSON_Delete(memo);
  FILE *out = printed ? std::fopen(argv[4], "wb") : nullptr;
  bool ok = out && std::fputs(printed, out) >= 0;
  if (out) ok = std::fclose(out) == 0 && ok;
  cJSON_free(printed);
  if (!ok) {
    std::fprintf(stderr, "qn_ltsmemo: cannot write %s\n", argv[4]);
    return 1;
  }
  std::printf("qn_ltsmemo: %zu words\n", words);
  return 0;
}
