// A dnnsetup text from outside bytes: read into a DNN feature manager, written back, bound to a
// small voice's feature architecture and used to fill the input rows of a spurt.
#include <cstdint>
#include <string>

#include "tests/unitsel/unitsel_fixture.h"
#include "unitsel/qndr_dnnmgr.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

struct Fixture {
  QNDR_voice *voice;
  Fixture() {
    voice = ustest::make_voice(0, ustest::fixture_phones(), {"t", "s", "n"});
    ustest::add_features(voice, {"p1", "p2", "fin_brk", "acc_sp2", "genre_wp1", "nsyl_up2", "durp2", "p0full"});
    QNDR_voice_finalise_features(voice);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture fixture;
  const std::string text(reinterpret_cast<const char *>(data), size);
  QNDR_dnnmgr *m = QNDR_dnnmgr_new();
  QNDR_dnnmgr_add_dnnmgr(m, text.data(), static_cast<int32_t>(text.size()));
  QNDR_dnnmgr_save_architecture(m, nullptr);
  QNDR_dnnmgr_settraining(m, 1);
  if (!QNDR_dnnmgr_acf_setvoice(fixture.voice, m)) {
    QNDR_dnnmgr_delete(m);
    return 0;
  }
  QNDR_dnnmgr_log_qsstats(m);
  QNDR_spurt *s = QNDR_spurt_new(fixture.voice);
  ustest::read_spurt(s, ustest::three_words());
  QNDR_syl_max_onset(s);
  QNDR_spurt_set_status(s, QNDR_SPURT_PHONEXML_END);
  QNDR_featmgr_fx(s);
  QNTP_doublematrix *x = QNTP_doublematrix_new(QNDR_spurt_no_units(s) + 1, m->dim);
  QNDR_buf *info = QNDR_buf_new(512, -1);
  QNDR_dnnmgr_acf_fx(s, x, info);
  QNTP_dystr *json = QNTP_dystr_new(nullptr, 0);
  QNDR_dnnmgr_fx_info_tolog(info, json);
  QNTP_dystr_delete(json);
  QNDR_buf_delete(info);
  QNTP_doublematrix_delete(x);
  QNDR_spurt_delete(s);
  // The voice owns the manager: the next input replaces it.
  fixture.voice->dnnmgr_acf = nullptr;
  QNDR_dnnmgr_delete(m);
  return 0;
}
