// A markup tag as it applies to one token: one element covering several tokens is one tag per
// token, chained backwards through the fellow links.
#ifndef QN_TEXTDATA_QNTP_TOXTAG_H
#define QN_TEXTDATA_QNTP_TOXTAG_H

#include <stdint.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_dystr QNTP_dystr;
typedef struct QNTP_toxpool QNTP_toxpool;

typedef enum QNTP_TAGTYPE {
  QNTP_TAGTYPE_START = 0,
  QNTP_TAGTYPE_END = 1,
  QNTP_TAGTYPE_MID = 2,
  QNTP_TAGTYPE_STARTEND = 3,
  QNTP_TAGTYPE_CLOSED = 4
} QNTP_TAGTYPE;

extern const char *const QNTP_TAGTYPE_NAME[6];

typedef struct QNTP_toxtag {
  void *owner;                 // NULL when the tag is free
  struct QNTP_toxtag *fellow;  // end and mid tags: the same element's tag on the previous token
  uint32_t type;
  QNTP_array *names;           // QNTP_dystrarray: element name, then attribute name/value pairs
  uint32_t copy;               // 1 for "sig", "prosody" and "usel"
} QNTP_toxtag;

QNTP_toxtag *QNTP_toxtag_new(void);
void QNTP_toxtag_delete(QNTP_toxtag *tag);
void QNTP_toxtag_clear(QNTP_toxtag *tag);
void QNTP_toxtag_clear_attribs(QNTP_toxtag *tag);
int QNTP_toxtag_init(QNTP_toxtag *tag, void *owner, const char *name, int length, uint32_t type);
int QNTP_toxtag_set_attrib(QNTP_toxtag *tag, const char *name, int namelen, const char *value,
                           int valuelen);
int QNTP_toxtag_add_attrib(QNTP_toxtag *tag, const char *name, int namelen, const char *value,
                           int valuelen);
int QNTP_toxtag_set_attrib_int(QNTP_toxtag *tag, const char *name, int namelen, uint32_t value);
int QNTP_toxtag_set_attrib_float(QNTP_toxtag *tag, const char *name, int namelen, float value);
int QNTP_toxtag_set_attrib_fixedpoint(QNTP_toxtag *tag, const char *name, int namelen,
                                      int32_t value, int32_t decimals);
int QNTP_toxtag_no_attribs(QNTP_toxtag *tag);
int QNTP_toxtag_settype(QNTP_toxtag *tag, uint32_t type);
uint32_t QNTP_toxtag_type(QNTP_toxtag *tag);
const char *QNTP_toxtag_name(QNTP_toxtag *tag);
QNTP_toxtag *QNTP_toxtag_get_fellow(QNTP_toxtag *tag);
void *QNTP_toxtag_get_parent(QNTP_toxtag *tag);
int QNTP_toxtag_setparent(QNTP_toxtag *tag, void *owner);
int QNTP_toxtag_set_name(QNTP_toxtag *tag, const char *name, int length);
const char *QNTP_toxtag_val(QNTP_toxtag *tag, const char *attribute);
// Attribute i (from 0) of the tag: its name and value; NULL when there is no such attribute.
const char *QNTP_toxtag_attrib_name(QNTP_toxtag *tag, int i);
const char *QNTP_toxtag_attrib_val(QNTP_toxtag *tag, int i);
int QNTP_toxtag_copy(QNTP_toxtag *source, QNTP_toxtag *target);
int QNTP_toxtag_newbreak(QNTP_toxtag *tag, void *owner, int32_t strength, int32_t time_ms);
QNTP_toxtag *QNTP_toxtag_split(QNTP_toxpool *pool, QNTP_toxtag *tag);
const char *QNTP_toxtag_typename(uint32_t type);
int QNTP_toxtag_print(QNTP_toxtag *tag, QNTP_dystr *out);
int QNTP_toxtag_printf(QNTP_toxtag *tag);
QNTP_toxtag *QNTP_toxtag_cast(void *p);

#ifdef __cplusplus
}
#endif

#endif
