// The unit-selection part of the DNN voice: what a DNN voice needs of a unit-selection voice to be
// read, to speak and to feed its networks, made from the same recordings as the unit-selection
// voice (data/voice/README.md), with the voice builder's pieces (tools/voicebuild/):
// 1. the phone table of the data base (silence and its phones, the onsets);
// 2. a feature architecture of the run features the DNN feature set-up reads (every feature its
//    "feat" elements name, in their order), and in the dictionary of each text feature the
//    values its questions ask about, so that a loaded voice computes those texts;
// 3. the phones' average durations and the raw prosody the engine's DNN road reads (mean and
//    deviation of F0, the bounds of forced durations and F0), measured on the recordings;
// 4. one cost function over nothing the set-up needs (a voice image carries a cost model), a
//    DNN prosody widening of 1, no tokens and no unit audio;
// 5. the header, with VOICE_TYPE DNN.
// The voice file is the data base's objects, this voice's image ("TPOBJ_USELVOICE:NAME") and the
// set-up ("TPOBJ_DNNFXSETUP:dnnfeatures", which the prosody and acoustic networks share); the
// trained networks and the DNN header are put beside them afterwards (data/voice/dnn/).
//
// The same inputs give the same file, byte for byte: nothing here is trained or random.
#ifndef QN_TOOLS_DNNVOICE_DV_VOICE_H
#define QN_TOOLS_DNNVOICE_DV_VOICE_H

#include <string>
#include <utility>
#include <vector>

#include "tools/voicebuild/vb_voice.h"
#include "voice/qndr_voice.h"

namespace dnnvoice {

struct Options {
  std::string recordings;  // a set's folder (index.tsv, manifest/, wav/)
  std::string tpdb;        // the en-us data base
  std::string setup;       // the DNN feature set-up (dnnsetup XML)
  std::string voice_name = "slt_dnn";
  std::string voice_id = "sld_en_us_16k";
  int32_t jobs = 4;
};

struct Report {
  int32_t sentences = 0;
  int32_t phones = 0;            // measured phones, pauses included
  int32_t features = 0;          // in the architecture
  int32_t dictionary_values = 0; // question values entered in text features' dictionaries
  double recorded_seconds = 0.0;
  float f0_mean = 0.0f, f0_sd = 0.0f;
  std::vector<std::string> messages;
};

// The set-up's text; empty (with the reason in error) when it cannot be read.
std::string read_setup(const std::string &path, std::string &error);

// The voice built in memory, building finished; NULL with the reason in report.messages.
QNDR_voice *build_voice(const Options &options, const std::string &setup, Report &report);

// The objects of a model list: lines "NAME<TAB>FILE", FILE relative to the list's folder ('#'
// lines are comments). Empty, with the reason in error, when the list cannot be read.
std::vector<std::pair<std::string, std::string>> read_model_list(const std::string &path, std::string &error);

// The voice file (see above), with the objects given (the trained networks and the DNN header)
// beside the set-up. 1, or 0 with the reason in error.
bool write_voice_file(QNDR_voice *voice, const Options &options, const Report &report,
                      const std::string &setup, const std::vector<std::pair<std::string, std::string>> &objects,
                      const std::string &path, std::string &error);

std::string report_text(const Report &report);

}  // namespace dnnvoice

#endif
