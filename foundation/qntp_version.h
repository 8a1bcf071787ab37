// Library version, against which data-base files are compared.
#ifndef QN_FOUNDATION_QNTP_VERSION_H
#define QN_FOUNDATION_QNTP_VERSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QNTP_VERSION_MAJOR 6u
#define QNTP_VERSION_MINOR 1u
#define QNTP_VERSION_REVISION 0u

// -3/3 by the majors, else -2/2 by the minors, else -1/1 by the revisions; 0 when equal.
int QNTP_vercmp(uint32_t major_a, uint32_t minor_a, uint32_t revision_a, uint32_t major_b,
                uint32_t minor_b, uint32_t revision_b);
int QNTP_vercmpcur(uint32_t major, uint32_t minor, uint32_t revision);
// Each out number is QNTP_atoi of its text when the text is not NULL and the value positive.
void QNTP_ver_atoi(const char *major, const char *minor, const char *revision, uint32_t *major_out,
                   uint32_t *minor_out, uint32_t *revision_out);
uint32_t QNTP_major_version(void);
uint32_t QNTP_minor_version(void);
uint32_t QNTP_revision_number(void);

#ifdef __cplusplus
}
#endif

#endif
