/*
 * Counts, filters and formats log messages and hands each one to the outputs that are switched on.
 * Everything passes through QNTP_logger_log: it updates the counters, drops what the switch or
 * level holds back, builds the text in the logger's single line buffer and sends it to the store,
 * the standard streams and the log file. Calls on one logger must therefore not overlap. Resets,
 * level changes and module logging report themselves by the same route, so they show up in the
 * counters too. Module logs are separate files that receive their text unformatted.
 */
#include "foundation/qntp_logger.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"

// Indexed by level, so the order must follow the values of QNTP_LOGGER_LEVEL.
extern "C" const char *const QNTP_LOGGER_LEVEL_NAMES[6] = {"DEBUG", "INFO", "WARN",
                                                          "ERROR", "CRITICAL", "NONE"};

namespace {

// Levels reach the logger as plain integers from configurations and callers; one outside the
// table would index past it, so it counts as the nearest level that exists.
uint32_t clamp_level(int64_t level) {
  // The 64-bit parameter takes both signed and unsigned 32-bit levels unchanged; -3 becomes 0 and
  // 9 becomes 5.
  if (level < QNTP_LOGGER_DEBUG) return QNTP_LOGGER_DEBUG;
  if (level > QNTP_LOGGER_NONE) return QNTP_LOGGER_NONE;
  return static_cast<uint32_t>(level);
}

// ctime() with its spaces made underscores and its newline dropped, so that a line splits into
// fields at its spaces. buf holds at least 64 bytes.
const char *time_stamp(char *buf) {
  time_t now = time(nullptr);
  memset(buf, 0, 64);
  // The fallback is a literal and not buf, so callers must use the returned pointer.
  if (!ctime_r(&now, buf)) return "?";
  // ctime pads one-digit days with a second space, which gives two underscores:
  // "Thu_Jan__1_00:00:00_1970".
  for (char *p = buf; *p; ++p) {
    if (*p == ' ') *p = '_';
    if (*p == '\n' || *p == '\r') *p = 0;
  }
  return buf;
}

// A new text of the parts in order (NULL parts count as empty); NULL when memory runs out.
char *concat(std::initializer_list<const char *> parts) {
  size_t n = 0;
  for (const char *p : parts) n += p ? strlen(p) : 0;
  char *out = static_cast<char *>(QNTP_malloc(n + 1));
  if (!out) return nullptr;
  char *w = out;
  for (const char *p : parts) {
    size_t k = p ? strlen(p) : 0;
    if (k) memcpy(w, p, k);
    w += k;
  }
  return out;
}

char *copy_text(const char *text, size_t n) {
  // The extra byte is for the terminator. Neither this function nor concat writes it, so both
  // depend on QNTP_malloc returning zeroed memory.
  char *c = static_cast<char *>(QNTP_malloc(n + 1));
  if (c && n) memcpy(c, text, n);
  return c;
}

// The level indexes the name table, so it must already be clamped. A full line reads "LOGGER
// [DEBUG] logger function call : module reset : True"; an empty detail is left out with its
// separator.
void build_line(QNTP_logger *lg, uint32_t level, const char *module, const char *title,
                const char *message, const char *detail) {
  QNTP_dystr *l = lg->line;
  QNTP_dystr_clear(l);
  if (module) QNTP_dystr_append2(l, module, -1, " ", 1);
  QNTP_dystr_append3(l, "[", 1, QNTP_LOGGER_LEVEL_NAMES[level], -1, "]", 1);
  if (title) QNTP_dystr_append3(l, " ", 1, title, -1, " :", 2);
  if (message) QNTP_dystr_append2(l, " ", 1, message, -1);
  if (detail && *detail) QNTP_dystr_append2(l, " : ", 3, detail, -1);
}

// Time stamp, logger name and message line.
const char kLineFormat[] = "%s %s : %s\n";

void write_line(FILE *to, const char *stamp, const QNTP_logger *lg) {
  fprintf(to, kLineFormat, stamp, lg->name, QNTP_dystr_cstr(lg->line));
}

// Message i and level i describe the same entry, so both arrays are emptied together. The counters
// restart as well, though they also cover messages that were not stored.
void clear_store(QNTP_logger *lg) {
  QNTP_strarray_clear(lg->stored_messages);
  QNTP_intarray_clear(lg->stored_levels);
  lg->errors = lg->warnings = lg->messages = 0;
}

}  // namespace

extern "C" {

QNTP_logger *QNTP_logger_new(const char *name, int32_t len) {
  QNTP_logger *lg = static_cast<QNTP_logger *>(QNTP_malloc(sizeof(QNTP_logger)));
  if (!lg) return nullptr;
  size_t n = 0;
  if (name) n = len < 0 ? strlen(name) : strnlen(name, static_cast<size_t>(len));
  lg->name = copy_text(name, n);
  lg->stored_levels = QNTP_intarray_new();
  lg->stored_messages = QNTP_strarray_new();
  lg->line = QNTP_dystr_newcustom(nullptr, 80, 8, 256);
  if (!lg->name || !lg->stored_levels || !lg->stored_messages || !lg->line) {
    QNTP_logger_delete(lg);
    return nullptr;
  }
  // Store, standard output, file logging, counters and paths are not set here and rely on zeroed
  // memory for their "off" state.
  lg->level = QNTP_LOGGER_DEBUG;
  lg->on = 1;
  lg->to_stderr = 1;
  lg->module_output = 1;
  lg->module_clear = 1;
  return lg;
}

void QNTP_logger_delete(QNTP_logger *lg) {
  if (!lg) return;
  QNTP_free(lg->name);
  QNTP_dystr_delete(lg->line);
  QNTP_intarray_delete(lg->stored_levels);
  QNTP_strarray_delete(lg->stored_messages);
  QNTP_free(lg->logdir);
  QNTP_free(lg->logfile);
  QNTP_free(lg);
}

int QNTP_logger_log(QNTP_logger *lg, int32_t level_in, const char *module, const char *title,
                    const char *message, const char *detail) {
  if (!lg) return 0;
  uint32_t level = clamp_level(level_in);
  // Counting comes before the filter, so messages held back by the level or by a switched-off
  // logger still count.
  if (level == QNTP_LOGGER_ERROR || level == QNTP_LOGGER_CRITICAL) lg->errors++;
  if (level == QNTP_LOGGER_WARN) lg->warnings++;
  lg->messages++;
  // A message held back is a success, not a failure. One logged at NONE passes every threshold
  // while the logger is on.
  if (!lg->on || level < lg->level) return 1;

  int result = 1;
  bool file_lost = false;
  FILE *file = nullptr;
  if (lg->logtofile) {
    file = lg->logfile ? fopen(lg->logfile, "a") : nullptr;
    if (!file) {
      // Clearing the flag first keeps the nested warning from trying the file again and recursing
      // without end. File logging then stays off until it is set again. The warning must also go
      // out before build_line below, because both messages use the same line buffer.
      lg->logtofile = 0;
      QNTP_logger_log(lg, QNTP_LOGGER_WARN, lg->module_name ? lg->module_name : "PRE_DEF",
                      "Log file missing", "Logger cannot print to file", lg->logfile);
      file_lost = true;
      result = 0;
    }
  }
  char stamp_buf[64];
  const char *stamp = time_stamp(stamp_buf);
  build_line(lg, level, module, title, message, detail);
  // Stored lines carry neither time stamp nor logger name.
  if (lg->store) {
    QNTP_strarray_add(lg->stored_messages, QNTP_dystr_cstr(lg->line), -1);
    QNTP_intarray_add(lg->stored_levels, static_cast<int32_t>(level));
  }
  if (lg->to_stdout) {
    QNTP_dump_printf(kLineFormat, stamp, lg->name, QNTP_dystr_cstr(lg->line));
    QNTP_dump_flush();
  }
  // A message whose log file could not be opened still reaches standard error rather than
  // being lost.
  if (level > QNTP_LOGGER_WARN || lg->to_stderr || file_lost)
    QNTP_errout_printf(kLineFormat, stamp, lg->name, QNTP_dystr_cstr(lg->line));
  if (file) {
    write_line(file, stamp, lg);
    fclose(file);
  }
  return result;
}

void QNTP_logger_reset(QNTP_logger *lg) {
  if (!lg) return;
  // Clearing comes before the report, so right after a reset the message counter is 1, not 0.
  clear_store(lg);
  QNTP_logger_log(lg, QNTP_LOGGER_DEBUG, "LOGGER", "logger function call", "reset", nullptr);
}

void QNTP_logger_module_reset(QNTP_logger *lg) {
  if (!lg) return;
  // Here the report comes first, so when clearing is enabled it vanishes from the store and the
  // counters.
  QNTP_logger_log(lg, QNTP_LOGGER_DEBUG, "LOGGER", "logger function call", "module reset",
                  lg->module_clear ? "True" : "False");
  if (lg->module_clear) clear_store(lg);
}

uint32_t QNTP_logger_no_errors(const QNTP_logger *lg) { return lg ? lg->errors : 0; }
uint32_t QNTP_logger_no_warnings(const QNTP_logger *lg) { return lg ? lg->warnings : 0; }
uint32_t QNTP_logger_no_messages(const QNTP_logger *lg) { return lg ? lg->messages : 0; }

void QNTP_logger_set_level(QNTP_logger *lg, int32_t level) {
  if (!lg) return;
  // The new level already applies to the report below, which is at DEBUG: after a change to WARN
  // it is counted but not written.
  lg->level = clamp_level(level);
  QNTP_logger_log(lg, QNTP_LOGGER_DEBUG, "LOGGER", "logger function call", "Set logging level",
                  QNTP_LOGGER_LEVEL_NAMES[lg->level]);
}

uint32_t QNTP_logger_loglevel(const QNTP_logger *lg) { return lg ? lg->level : static_cast<uint32_t>(QNTP_LOGGER_NONE); }

const char *QNTP_logger_level_name(int32_t level) {
  return QNTP_LOGGER_LEVEL_NAMES[clamp_level(level)];
}

uint32_t QNTP_logger_level_enum(const char *name) {
  if (!name) return QNTP_LOGGER_NONE;
  // QNTP_strcmp_nocase is nonzero on a match, unlike strcmp. The loop stops before NONE because
  // that is the fallback, so "NONE" and an unknown name give the same result.
  for (uint32_t l = QNTP_LOGGER_DEBUG; l < QNTP_LOGGER_NONE; ++l)
    if (QNTP_strcmp_nocase(name, QNTP_LOGGER_LEVEL_NAMES[l])) return l;
  return QNTP_LOGGER_NONE;
}

void QNTP_logger_set_on(QNTP_logger *lg) {
  if (lg) lg->on = 1;
}
void QNTP_logger_set_off(QNTP_logger *lg) {
  if (lg) lg->on = 0;
}
void QNTP_logger_set_store(QNTP_logger *lg) {
  if (!lg) return;
  lg->store = 1;
  // Storing needs a logger that is on; switching the store off again does not switch the logger
  // off.
  lg->on = 1;
}
void QNTP_logger_set_store_off(QNTP_logger *lg) {
  if (lg) lg->store = 0;
}
void QNTP_logger_set_stdout(QNTP_logger *lg, int v) { if (lg) lg->to_stdout = v ? 1u : 0u; }
void QNTP_logger_set_stderr(QNTP_logger *lg, int v) { if (lg) lg->to_stderr = v ? 1u : 0u; }
void QNTP_logger_set_logtofile(QNTP_logger *lg, int v) {
  // Without a path from QNTP_logger_set_logfile, the next message that passes the filter fails to
  // open a file and clears this flag again.
  if (lg) lg->logtofile = v ? 1u : 0u;
}
void QNTP_logger_set_logmoduleoutput(QNTP_logger *lg, int v) {
  if (lg) lg->module_output = v ? 1u : 0u;
}
void QNTP_logger_set_logmoduleclear(QNTP_logger *lg, int v) {
  if (lg) lg->module_clear = v ? 1u : 0u;
}

void QNTP_logger_set_logfile(QNTP_logger *lg, const char *directory) {
  if (!lg) return;
  // The old paths go first, so a NULL or empty directory ends file logging. The argument must not
  // point into the logger's own logdir, which is freed here before the directory is read.
  QNTP_free(lg->logdir);
  QNTP_free(lg->logfile);
  lg->logdir = nullptr;
  lg->logfile = nullptr;
  lg->logtofile = 0;
  if (!directory || !*directory) return;
  lg->logdir = copy_text(directory, strlen(directory));
  // For directory "logs" and name "main" this is "logs/main.log"; it is not opened until a message
  // is logged.
  lg->logfile = concat({directory, "/", lg->name, ".log"});
  if (lg->logdir && lg->logfile) {
    lg->logtofile = 1;
  } else {
    QNTP_free(lg->logdir);
    QNTP_free(lg->logfile);
    lg->logdir = nullptr;
    lg->logfile = nullptr;
  }
}

const char *QNTP_logger_module_name(const QNTP_logger *lg) { return lg ? lg->module_name : nullptr; }

void QNTP_logger_set_module_name(QNTP_logger *lg, const char *module) {
  if (lg) lg->module_name = module;
}

uint32_t QNTP_logger_modulelogging(const QNTP_logger *lg) { return lg ? lg->module_output : 0; }

int32_t QNTP_logger_lvl(const QNTP_logger *lg, int64_t i) {
  // The 0 for a bad index equals DEBUG, so check the index against the number of stored messages.
  if (!lg || i < 0 || i >= QNTP_intarray_sz(lg->stored_levels)) return 0;
  return QNTP_intarray_idx(lg->stored_levels, i);
}

const char *QNTP_logger_msg(const QNTP_logger *lg, int64_t i) {
  if (!lg || i < 0) return nullptr;
  return QNTP_strarray_idx(lg->stored_messages, i);
}

int QNTP_logger_logmodule(QNTP_logger *lg, const char *suffix, const char *module, int mode,
                          const char *text) {
  if (!lg) return 0;
  // Recorded even when module output is off, because later warnings are reported under this name.
  lg->module_name = module;
  if (!lg->module_output) return 0;
  if (lg->level == QNTP_LOGGER_DEBUG) {
    char *detail = nullptr;
    if (cJSON *o = cJSON_CreateObject()) {
      cJSON_AddStringToObject(o, "module", module ? module : "");
      cJSON_AddStringToObject(o, "level", QNTP_LOGGER_LEVEL_NAMES[lg->level]);
      detail = cJSON_PrintUnformatted(o);
      cJSON_Delete(o);
    }
    QNTP_logger_log(lg, QNTP_LOGGER_DEBUG, "LOGGER", "Module logging started",
                    "module logging has commenced", detail);
    cJSON_free(detail);
  }
  // Tested after the announcement, since that call can itself switch file logging off. The result
  // is then 1 although the text was not written.
  if (!lg->logtofile) return 1;
  char *path = concat({lg->logdir, "/", module, "_", suffix, ".log"});
  // concat treats a NULL part as empty, so without the logdir test the path would start at the
  // root directory.
  FILE *f = lg->logdir && path ? fopen(path, (mode == 1 || mode < 0) ? "w" : "a") : nullptr;
  if (!f) {
    // The path is the warning's detail, so it is freed only afterwards.
    QNTP_logger_log(lg, QNTP_LOGGER_WARN, lg->module_name ? lg->module_name : "LOGGER",
                    "Missing file", "Cannot open module log file", path);
    QNTP_free(path);
    return 0;
  }
  QNTP_free(path);
  if (text) fputs(text, f);
  fclose(f);
  return 1;
}

void QNTP_logger_print(const QNTP_logger *lg, QNTP_dystr *out) {
  if (!lg || !out) return;
  uint32_t n = QNTP_strarray_sz(lg->stored_messages);
  for (uint32_t i = 0; i < n; ++i)
    QNTP_dystr_append2(out, QNTP_strarray_idx(lg->stored_messages, i), -1, "\n", 1);
}

void QNTP_logger_printf(const QNTP_logger *lg) {
  if (!lg) return;
  QNTP_dump_printf("Logger (%s), level: %s\n", lg->name,
                   QNTP_LOGGER_LEVEL_NAMES[clamp_level(lg->level)]);
  uint32_t n = QNTP_strarray_sz(lg->stored_messages);
  for (uint32_t i = 0; i < n; ++i)
    QNTP_dump_printf("%s\n", QNTP_strarray_idx(lg->stored_messages, i));
}

}  // extern "C"
