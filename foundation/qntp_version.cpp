/*
 * Orders version triples and parses them from text, with the library's own version as the fixed
 * right-hand side of QNTP_vercmpcur. The size of a comparison result tells which part differed,
 * its sign which side is older.
 */
#include "foundation/qntp_version.h"

#include "foundation/qntp_number.h"

extern "C" {

int QNTP_vercmp(uint32_t major_a, uint32_t minor_a, uint32_t revision_a, uint32_t major_b,
                uint32_t minor_b, uint32_t revision_b) {
  if (major_a != major_b) return major_a < major_b ? -3 : 3;
  if (minor_a != minor_b) return minor_a < minor_b ? -2 : 2;
  if (revision_a != revision_b) return revision_a < revision_b ? -1 : 1;
  return 0;
}

// Version 6.0.5 against the library's 6.1.0 gives -2: older, by the minor number.
int QNTP_vercmpcur(uint32_t major, uint32_t minor, uint32_t revision) {
  return QNTP_vercmp(major, minor, revision, QNTP_VERSION_MAJOR, QNTP_VERSION_MINOR,
                     QNTP_VERSION_REVISION);
}

static uint32_t positive_or_zero(const char *text) {
  if (!text) return 0;
  int32_t v = QNTP_atoi(text, -1);
  // Negative values become 0 before the cast, which would otherwise turn -1 into 4294967295.
  return v > 0 ? static_cast<uint32_t>(v) : 0u;
}

void QNTP_ver_atoi(const char *major, const char *minor, const char *revision, uint32_t *major_out,
                   uint32_t *minor_out, uint32_t *revision_out) {
  if (major_out) *major_out = positive_or_zero(major);
  if (minor_out) *minor_out = positive_or_zero(minor);
  if (revision_out) *revision_out = positive_or_zero(revision);
}

uint32_t QNTP_major_version(void) { return QNTP_VERSION_MAJOR; }
uint32_t QNTP_minor_version(void) { return QNTP_VERSION_MINOR; }
uint32_t QNTP_revision_number(void) { return QNTP_VERSION_REVISION; }

}  // extern "C"
