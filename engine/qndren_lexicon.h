// User lexicons, abbreviations, pronunciation lexicons (PLS) and phrase-break files, added either
// to a loaded voice (its data base: text processors made or rebound on the voice afterwards take
// them) or to one channel (its text processor, until the channel is closed; a voice change
// adds them again to the new voice's copies). File formats and readers are the text side's; a
// file that is missing or does not read changes nothing and gives 0.
//
// A channel file without a name (null or "") is named "chan_custom" and searched first, taking
// the place of an earlier unnamed one; a named file goes to the end of the list, replacing one of
// the same name.
#ifndef QN_ENGINE_QNDREN_LEXICON_H
#define QN_ENGINE_QNDREN_LEXICON_H

#include <stdint.h>

#include "engine/qndren_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// The voice's custom lexicon (in front of its other lexicons) and custom abbreviations, each
// replacing the earlier one. 0 for a null engine or no such voice.
int QNDREN_engine_load_user_lexicon(QNDREN_engine *engine, int32_t voice_index, const char *file);
// The same, and *refused (when not null) gets the number of the text file's lines that were
// refused: a word without a pronunciation, or a pronunciation with phones the voice's phone set
// lacks (such an entry would be spoken as pauses). Each refused line is reported, with the
// file's name, its number and the reason, as a warning of the voice's logger; the good lines are
// kept, and the result is still 1 when the file was read.
int QNDREN_engine_load_user_lexicon_counted(QNDREN_engine *engine, int32_t voice_index,
                                            const char *file, int32_t *refused);
int QNDREN_engine_load_user_abbreviations(QNDREN_engine *engine, int32_t voice_index,
                                          const char *file);

// Channel files; 0 when there is no such channel.
int QNDREN_engine_load_channel_lexicon(QNDREN_engine *engine, int32_t id, const char *file,
                                       const char *name);
// The same with the count of refused lines, as for the voice's lexicon above; the refusals are
// warnings of the channel's logger.
int QNDREN_engine_load_channel_lexicon_counted(QNDREN_engine *engine, int32_t id, const char *file,
                                               const char *name, int32_t *refused);
int QNDREN_engine_load_channel_pls(QNDREN_engine *engine, int32_t id, const char *file,
                                   const char *name);
int QNDREN_engine_load_channel_abbreviation(QNDREN_engine *engine, int32_t id, const char *file,
                                            const char *name);
int QNDREN_engine_load_channel_pbreak(QNDREN_engine *engine, int32_t id, const char *file);

#ifdef __cplusplus
}
#endif

#endif
