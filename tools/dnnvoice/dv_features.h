// The network inputs of the DNN voice's training, made by our own pipeline from the recordings:
// the voice file is loaded as the engine loads it (its unit-selection voice and its DNN feature
// set-up), every sentence's markup goes through the voice file's text processing, cut into
// phrases where the recording pauses (tools/voicebuild/vb_text.h), each phrase is read into a
// spurt as synthesis reads it and matched to the recording's phones, its features are computed,
// and the set-up fills the phrase's input matrix: n + 2 rows for n phones (the pause before, the
// phones, the pause after) by the set-up's dimension, the matrix the DNN driver fills for the
// acoustic network and the engine for the prosody network.
//
// Per sentence ID, in the output folder:
//   ID.f32   the phrases' matrices one after another, row by row, little-endian float32;
//   ID.json  {"id", "samples", "phrases": [{"rows", "phones": [names], "at": [manifest phone of
//            each phone], "pause_before", "pause_after" (manifest phone of the recorded pause at
//            each edge, -1 where the recording does not pause), "pre_pau", "pst_pau" (the
//            phrase's own pauses, seconds), "dur", "f0h1", "f0h2", "lognrg" (each phone's
//            measures, as the voice builder takes them)}]}
// and columns.txt: the set-up's input columns, one name per line.
#ifndef QN_TOOLS_DNNVOICE_DV_FEATURES_H
#define QN_TOOLS_DNNVOICE_DV_FEATURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace dnnvoice {

struct FeatureReport {
  int32_t sentences = 0, sentences_used = 0, phrases = 0, phones = 0, columns = 0;
  int32_t edges_without_pause = 0;  // phrase edges where the recording does not pause
  std::vector<std::string> messages;
};

// 1 when every sentence was written; 0 with the reasons in report.messages.
bool dump_features(const std::string &voice_file, const std::string &recordings, const std::string &out_dir,
                   FeatureReport &report);

}  // namespace dnnvoice

#endif
