/*
 * Holds the fixed spellings behind the label enumerators; tags, attributes and values are indexed
 * by enumerator, so reordering one side alone pairs a name with the wrong id.
 */
#include "voice/qndr_xml_labels.h"

extern "C" {

// The header's extern declarations must be seen first: a const array at namespace scope otherwise
// has internal linkage and other files could not link to it.
const char *const QNDR_XML_TAGS_LBL[QNDR_XML_NO_TAGS] = {
    "lex", "usel", "sig", "spurt", "nzaudio", "vstyle", "pause", "speech", "break", "mark",
};

const char *const QNDR_XML_ATTRIB_LBL[QNDR_XML_NO_ATTRIBS] = {
    "phonemes", "dur_tgt", "f0_tgt", "nrg_tgt", "dur_force", "f0_force", "nrg_force", "fdur",
    "ff0", "f0_voc", "dur_voc", "nrg_voc", "pitch", "pitchvar", "speed", "speedvar", "loudness",
    "loudnessvar", "amplitude", "f0", "f0range", "f0contour", "rate", "duration", "reverb",
    "tkid", "audio", "pos", "id", "panning", "fadeout", "loop", "seq", "overlap", "dur_dsp",
    "f0_dsp", "nrg_dsp", "rev_dsp", "name", "offset", "dur_usel", "f0_usel", "nrg_usel", "sing",
    "target", "dur_fin", "f0_fin", "nrg_fin", "dur_mod", "f0_mod", "nrg_mod", "diacritics",
};

const char *const QNDR_XML_VALUES_LBL[QNDR_XML_NO_VALUES] = {"qndr_spurt_final", "qndr_final"};

// The closing null lets a reader stop without the count.
const char *const QNDR_DNNFX_LBL[QNDR_NO_DNNFX + 1] = {
    "age", "agreeableness", "avgF0", "conscientiousness", "dummy", "dummylookup", "extraversion",
    "gender", "id", "lngacc", "neuroticism", "openness", "variant", "vspace", "vtln",
    nullptr,
};

}  // extern "C"
