#include "utterance/qndr_spurt_library.h"

#include <string>

#include "audio/qndr_abuf_library.h"
#include "utterance/qndr_spurt_tags.h"
#include "voice/qndr_buf.h"
#include "voice/qndr_xml_labels.h"

extern "C" {

QNDR_abuf *QNDR_spurt_get_library_abuf(const QNDR_spurt *spurt) {
  if (!spurt || !spurt->xml) return nullptr;
  const int32_t spurt_id = QNDR_spurt_tag_name(spurt, QNDR_XML_TAG_SPURT);
  const int32_t audio_id = QNDR_spurt_att_name(spurt, QNDR_XML_ATT_AUDIO);
  if (spurt_id <= 0 || audio_id <= 0) return nullptr;
  for (int32_t x = 0; x < spurt->n_xml; ++x) {
    if (spurt->xml[x].name != spurt_id) continue;
    const char *name = QNDR_spurt_xml_attrib(spurt, x, audio_id);
    if (!name || !*name) return nullptr;
    QNDR_abuf *item = QNDR_abuf_library_get(spurt->voice, name, -1);
    if (!item) {
      const std::string line = std::string("ALIB: cannot find audio library item: '") + name + "'\n";
      QNDR_buf_add(spurt->errbuf, line.c_str());
    }
    return item;
  }
  return nullptr;
}

int QNDR_spurt_is_library(const QNDR_spurt *spurt) { return QNDR_spurt_get_library_abuf(spurt) ? 1 : 0; }

}  // extern "C"
