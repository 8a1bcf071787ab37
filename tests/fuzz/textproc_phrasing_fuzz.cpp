// The phrasing stage and the prosody division over markup values from outside bytes: each line
// is a token, whose first byte chooses the tags it carries (b: a break with that strength and
// time, p: a prosody element's duration and contours, r: the signal values the rules leave on a
// prosody element, s: a sig's rate and f0 contour), all inside one prosody element and one sig
// element, phrased in two calls; the companions are made over the second call's tokens and then
// over all of them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_toxpool.h"
#include "textproc/qntp_phrasing.h"
#include "textproc/qntp_prosody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= bytes.size() && lines.size() < 64) {
    size_t nl = bytes.find('\n', at);
    if (nl == std::string::npos) nl = bytes.size();
    lines.push_back(bytes.substr(at, nl - at));
    at = nl + 1;
  }
  QNTP_tpenv channel;
  std::memset(&channel, 0, sizeof channel);
  char jobid[] = "fuzz";
  channel.jobid = jobid;
  QNTP_config *defaults = QNTP_config_new("tpconfig", -1);
  QNTP_config_loads(defaults, TPC_DEFAULT_CONFIG);
  QNTP_config *user = QNTP_config_new("tpconfig", -1);
  const char *small = "<tpconfig><phrasing max_phrase_length='3' phrase_length_window='1'/></tpconfig>";
  QNTP_config_load(user, small, -1);
  channel.settings = QNTP_configsettings_new(defaults, user);
  channel.toxpool = QNTP_toxpool_new(2, 8, 8);
  QNTP_phrasing *stage = QNTP_phrasing_new(&channel);
  QNTP_voidparray *in = QNTP_voidparray_new();
  QNTP_toxtoken *lead = QNTP_toxpool_token(channel.toxpool);
  QNTP_toxtoken_clear(lead);
  QNTP_toxtoken_setparent(lead, in);
  QNTP_voidparray_add(in, lead);
  QNTP_toxtag *prev_p = nullptr, *prev_s = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    QNTP_toxtoken *t = QNTP_toxpool_token(channel.toxpool);
    QNTP_toxtoken_clear(t);
    QNTP_toxtoken_setparent(t, in);
    QNTP_toxtoken_set(t, l.c_str(), -1);
    QNTP_toxtoken_set_norm(t, l.c_str(), -1);
    if (l.size() > 2) QNTP_toxtoken_setpstpunc(t, l.c_str() + l.size() - 1, 1);
    uint32_t type = lines.size() == 1 ? QNTP_TAGTYPE_STARTEND
                    : i == 0          ? QNTP_TAGTYPE_START
                    : i + 1 == lines.size() ? QNTP_TAGTYPE_END
                                            : QNTP_TAGTYPE_MID;
    const char *rest = l.size() > 1 ? l.c_str() + 1 : "";
    QNTP_toxtag *p = QNTP_toxpool_tag(channel.toxpool);
    QNTP_toxtag_clear(p);
    QNTP_toxtag_init(p, t, "prosody", 7, type);
    p->fellow = prev_p;
    QNTP_toxtag *s = QNTP_toxpool_tag(channel.toxpool);
    QNTP_toxtag_clear(s);
    QNTP_toxtag_init(s, t, "sig", 3, type);
    s->fellow = prev_s;
    if (!l.empty() && l[0] == 'p') {
      QNTP_toxtag_set_attrib(p, "duration", 8, rest, -1);
      QNTP_toxtag_set_attrib(p, "contour", 7, rest, -1);
      QNTP_toxtag_set_attrib(p, "f0contour", 9, rest, -1);
    } else if (!l.empty() && l[0] == 'r') {
      QNTP_toxtag_set_attrib(p, i % 3 == 0 ? "sig_rate" : i % 3 == 1 ? "sig_f0" : "sig_amplitude", -1, rest, -1);
    } else if (!l.empty() && l[0] == 's') {
      QNTP_toxtag_set_attrib(s, "rate", 4, rest, -1);
      QNTP_toxtag_set_attrib(s, "f0contour", 9, rest, -1);
      QNTP_toxtag_set_attrib(s, "duration", 8, rest, -1);
    }
    QNTP_toxtoken_addtag(t, p);
    QNTP_toxtoken_addtag(t, s);
    if (!l.empty() && l[0] == 'b') {
      QNTP_toxtag *b = QNTP_toxpool_tag(channel.toxpool);
      QNTP_toxtag_clear(b);
      QNTP_toxtag_init(b, t, "break", 5, i % 5);
      QNTP_toxtag_set_attrib(b, "time", 4, rest, -1);
      QNTP_toxtag_set_attrib(b, "strength", 8, rest, -1);
      QNTP_toxtoken_addtag(t, b);
    }
    prev_p = p;
    prev_s = s;
    QNTP_voidparray_add(in, t);
  }
  // Half the tokens in a call that holds back, the rest at the end.
  uint32_t n = QNTP_voidparray_sz(in), half = n / 2;
  QNTP_voidparray *first = QNTP_voidparray_new();
  QNTP_voidparray *second = QNTP_voidparray_new();
  for (uint32_t i = 0; i < n; ++i) QNTP_voidparray_add(i < half ? first : second, QNTP_voidparray_idx(in, i));
  QNTP_phrasing_process(stage, first, 0);
  QNTP_phrasing_process(stage, second, 1);
  QNTP_prosody_split(in, static_cast<int32_t>(half));
  QNTP_prosody_convert(channel.toxpool, in, static_cast<int32_t>(half), static_cast<int32_t>(n), nullptr);
  QNTP_prosody_convert(channel.toxpool, in, 0, static_cast<int32_t>(n), nullptr);
  QNTP_voidparray_delete(first);
  QNTP_voidparray_delete(second);
  QNTP_phrasing_delete(stage);
  QNTP_voidparray_delete(in);
  QNTP_toxpool_delete(channel.toxpool);
  QNTP_configsettings_delete(channel.settings);
  return 0;
}
