// The element, attribute and value names that synthesis gives fixed ids: a voice stores them
// first in its element and attribute dictionaries (ids 1 to 10 and 1 to 52, then "dnnfx_" and each
// voice-level DNN feature name as ids 53 to 67), and a spurt keeps the id of each so that a
// stage can name an element or attribute by its label index without a dictionary look-up.
#ifndef QN_VOICE_QNDR_XML_LABELS_H
#define QN_VOICE_QNDR_XML_LABELS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_XML_TAG {
  QNDR_XML_TAG_LEX = 0,
  QNDR_XML_TAG_USEL = 1,
  QNDR_XML_TAG_SIG = 2,
  QNDR_XML_TAG_SPURT = 3,
  QNDR_XML_TAG_NZAUDIO = 4,
  QNDR_XML_TAG_VSTYLE = 5,
  QNDR_XML_TAG_PAUSE = 6,
  QNDR_XML_TAG_SPEECH = 7,
  QNDR_XML_TAG_BREAK = 8,
  QNDR_XML_TAG_MARK = 9,
  QNDR_XML_NO_TAGS = 10,
} QNDR_XML_TAG;

typedef enum QNDR_XML_ATT {
  QNDR_XML_ATT_PHONEMES = 0,
  QNDR_XML_ATT_DUR_TGT = 1,
  QNDR_XML_ATT_F0_TGT = 2,
  QNDR_XML_ATT_NRG_TGT = 3,
  QNDR_XML_ATT_DUR_FORCE = 4,
  QNDR_XML_ATT_F0_FORCE = 5,
  QNDR_XML_ATT_NRG_FORCE = 6,
  QNDR_XML_ATT_FDUR = 7,
  QNDR_XML_ATT_FF0 = 8,
  QNDR_XML_ATT_F0_VOC = 9,
  QNDR_XML_ATT_DUR_VOC = 10,
  QNDR_XML_ATT_NRG_VOC = 11,
  QNDR_XML_ATT_PITCH = 12,
  QNDR_XML_ATT_PITCHVAR = 13,
  QNDR_XML_ATT_SPEED = 14,
  QNDR_XML_ATT_SPEEDVAR = 15,
  QNDR_XML_ATT_LOUDNESS = 16,
  QNDR_XML_ATT_LOUDNESSVAR = 17,
  QNDR_XML_ATT_AMPLITUDE = 18,
  QNDR_XML_ATT_F0 = 19,
  QNDR_XML_ATT_F0RANGE = 20,
  QNDR_XML_ATT_F0CONTOUR = 21,
  QNDR_XML_ATT_RATE = 22,
  QNDR_XML_ATT_DURATION = 23,
  QNDR_XML_ATT_REVERB = 24,
  QNDR_XML_ATT_TKID = 25,
  QNDR_XML_ATT_AUDIO = 26,
  QNDR_XML_ATT_POS = 27,
  QNDR_XML_ATT_ID = 28,
  QNDR_XML_ATT_PANNING = 29,
  QNDR_XML_ATT_FADEOUT = 30,
  QNDR_XML_ATT_LOOP = 31,
  QNDR_XML_ATT_SEQ = 32,
  QNDR_XML_ATT_OVERLAP = 33,
  QNDR_XML_ATT_DUR_DSP = 34,
  QNDR_XML_ATT_F0_DSP = 35,
  QNDR_XML_ATT_NRG_DSP = 36,
  QNDR_XML_ATT_REV_DSP = 37,
  QNDR_XML_ATT_NAME = 38,
  QNDR_XML_ATT_OFFSET = 39,
  QNDR_XML_ATT_DUR_USEL = 40,
  QNDR_XML_ATT_F0_USEL = 41,
  QNDR_XML_ATT_NRG_USEL = 42,
  QNDR_XML_ATT_SING = 43,
  QNDR_XML_ATT_TARGET = 44,
  QNDR_XML_ATT_DUR_FIN = 45,
  QNDR_XML_ATT_F0_FIN = 46,
  QNDR_XML_ATT_NRG_FIN = 47,
  QNDR_XML_ATT_DUR_MOD = 48,
  QNDR_XML_ATT_F0_MOD = 49,
  QNDR_XML_ATT_NRG_MOD = 50,
  QNDR_XML_ATT_DIACRITICS = 51,
  QNDR_XML_NO_ATTRIBS = 52,
} QNDR_XML_ATT;

typedef enum QNDR_XML_VALUE {
  QNDR_XML_VALUE_SPURT_FINAL = 0,  // "qndr_spurt_final"
  QNDR_XML_VALUE_FINAL = 1,        // "qndr_final"
  QNDR_XML_NO_VALUES = 2,
} QNDR_XML_VALUE;

#define QNDR_NO_DNNFX 15

extern const char *const QNDR_XML_TAGS_LBL[QNDR_XML_NO_TAGS];
extern const char *const QNDR_XML_ATTRIB_LBL[QNDR_XML_NO_ATTRIBS];
extern const char *const QNDR_XML_VALUES_LBL[QNDR_XML_NO_VALUES];
// The voice-level DNN feature names, in registry order, then NULL.
extern const char *const QNDR_DNNFX_LBL[QNDR_NO_DNNFX + 1];

#ifdef __cplusplus
}
#endif

#endif
