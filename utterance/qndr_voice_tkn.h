// Unit types and token data of a unit-selection voice: the candidate units of the lattice search
// are the tokens of the voice, recorded instances of a unit type, each described by one stored
// feature vector of the voice's full feature width W.
//
// Unit type t = p1 x C + p2, C being the voice's second-index count: for diphone units (type 0) p1
// and p2 are the left and right phone ids (0 to the real phone count, C = real count + 1); for
// half-phone units (type 2) p1 is the phone id and p2 the half (0 left, 1 right, C = 2). There
// are (real count + 1) x C types. A type without tokens may name a next-best type whose tokens it
// borrows: a redirect (first index -u), or, in a voice being built, a soft list of types.
//
// Every lookup checks the pair: p2 must lie below C and t below the type count, whatever the
// caller passes (the first type with tokens of a voice without any is the pair past the last
// type), and so must every type a redirect or a list names.
#ifndef QN_UTTERANCE_QNDR_VOICE_TKN_H
#define QN_UTTERANCE_QNDR_VOICE_TKN_H

#include <stdint.h>

#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_VOICE_TYPE_STATS 66  // six groups of 11 floats per type

// Tokens of the type; 0 without a voice, counts or a valid pair.
uint32_t QNDR_voice_no_tkns(const QNDR_voice *voice, int32_t p1, int32_t p2);
// With soft lists: the type's count plus those of its list; without: the count, or, when 0 and
// the type redirects, the redirect's count.
uint32_t QNDR_voice_no_tkns_nb(const QNDR_voice *voice, int32_t p1, int32_t p2);
// Offset (in stored values) of the i-th token of the type counted through its next-best types; -1
// past the end. *remaining (when not NULL) gets the tokens of the holding type from the i-th on.
int64_t QNDR_voice_tknsidx_nb(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i,
                              int64_t *remaining);
// That token's vector; NULL past the end or when the vectors stay in the voice file.
int32_t *QNDR_voice_tk(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i);
// Where that token comes from: 0 the type itself, k the k-th type of its soft list, 1 the
// redirect when there are no soft lists; -1 past the end.
int32_t QNDR_voice_tk_isnb(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i);
// For a type without tokens that redirects: token i of the redirect; NULL otherwise.
int32_t *QNDR_voice_tk_nb(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i);

// The 11 statistics of a group of the type; NULL without a voice, counts, statistics or a pair.
float *QNDR_voice_type_stats_f0p1(const QNDR_voice *voice, int32_t p1, int32_t p2);
float *QNDR_voice_type_stats_nrgp1(const QNDR_voice *voice, int32_t p1, int32_t p2);
float *QNDR_voice_type_stats_durp1(const QNDR_voice *voice, int32_t p1, int32_t p2);
float *QNDR_voice_type_stats_f0p2(const QNDR_voice *voice, int32_t p1, int32_t p2);
float *QNDR_voice_type_stats_nrgp2(const QNDR_voice *voice, int32_t p1, int32_t p2);
float *QNDR_voice_type_stats_durp2(const QNDR_voice *voice, int32_t p1, int32_t p2);
// Building: marks the voice as carrying statistics. 1, 0 for NULL.
int QNDR_voice_type_stats_set(QNDR_voice *voice);

// Building: type (p1, p2) redirects to (q1, q2). 0 when the type is outside the types, the
// redirect is outside 1 to the type count - 1, the type has tokens or the redirect has none.
int QNDR_voice_set_nextbest(QNDR_voice *voice, int32_t p1, int32_t p2, int32_t q1, int32_t q2);
// Soft next-best lists (building): list lengths, then their places, then their entries.
int QNDR_voice_softnb_setup_no_nb(QNDR_voice *voice);
int QNDR_voice_softnb_set_no_nb(QNDR_voice *voice, int32_t p1, int32_t p2, uint32_t n);
uint32_t QNDR_voice_softnb_get_no_nb(const QNDR_voice *voice, int32_t p1, int32_t p2);
int QNDR_voice_softnb_setup_nb(QNDR_voice *voice);
int QNDR_voice_softnb_set(QNDR_voice *voice, int32_t p1, int32_t p2, int32_t q1, int32_t q2,
                          int32_t k);
// Entry k of the type's list; -1 outside it or without entries.
int64_t QNDR_voice_softnb_get(const QNDR_voice *voice, int32_t p1, int32_t p2, int32_t k);

// Building, while the voice's features are being computed: appends a token of the type with its
// W stored feature values (copied). The token's index within its type, or -1 (no model yet, no
// width, a bad pair, or no memory).
int64_t QNDR_voice_add_tkn(QNDR_voice *voice, int32_t p1, int32_t p2, const int32_t *vector);
// Once the model and the features are finalised: the token-data flag; for a voice being built the
// tokens of every type packed into one block in type order (first indices set, the per-type
// buffers freed); for every voice the first type with tokens. 1, 0 when refused.
int QNDR_voice_finalise_tdat(QNDR_voice *voice);

#ifdef __cplusplus
}
#endif

#endif
