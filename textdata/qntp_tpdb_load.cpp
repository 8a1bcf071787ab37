// The data base handle: its settings and logger, loading the registered objects of a container,
// and finding them again by name.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_version.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_str2str.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

// Builds a data base handle from its settings, reads the chosen objects of a container into it and
// hands them out by name. QNTP_tpdb_new must come first, since it splits the name prefixes that
// loading matches against the container's index. Each match goes through an offset lookup and, for
// ordinary objects, a bounds check to the reader for its type. The result lands in two parallel
// lists, names and objects, where one position serves both. Custom dictionaries, a fallback
// configuration and the post-load hooks follow once the container is closed.
const char kHeaderName[] = "TPOBJ_HEADER:";
const char kIndexName[] = "TPOBJ_INDEX:";

// The offset of a named object, or -1 after the failure has been reported.
int64_t object_offset(QNTP_tpdb *db, const char *name) {
  // The header sits at a fixed place and so needs no index; the 4 extra bytes make sure that at
  // least one whole word follows the start block.
  if (std::strcmp(name, kHeaderName) == 0) {
    if (db->filesize < QNTP_TPDB_START_SIZE + 4) {
      QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                            "TPOBJ index beyond end of file");
      return -1;
    }
    return QNTP_TPDB_START_SIZE;
  }
  // The index is found through the header, so db->header must be set before this name is asked
  // for.
  if (std::strcmp(name, kIndexName) == 0) return QNTP_header_index_offset(db->header);
  const char *text = QNTP_str2str_lookup(db->index, name, static_cast<int>(std::strlen(name)));
  // The index stores offsets as decimal text. A missing name gives 0, the same as a stored "0", so
  // 0 can stand for "not found".
  int64_t offset = text ? QNTP_atol(text, static_cast<int>(std::strlen(text))) : 0;
  if (offset == 0) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OBJECT, "Can't find object", name);
    return -1;
  }
  return offset;
}

// Checks that an object's length word and its whole payload lie inside the objects area, and
// leaves the bound for the type's reader. Returns the payload length, or -1 when it does not fit.
int64_t checked_length(QNTP_tpdb *db, int64_t offset) {
  // The subtraction of 4 keeps the length word itself inside both limits, so it can be read before
  // the payload is judged. With area_end at 1000 the last offset accepted is 996.
  if (offset < db->area_start || offset > db->area_end - 4 || offset > db->filesize - 4) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "TPOBJ index beyond end of file");
    return -1;
  }
  int64_t length = QNTP_read_int(db, offset);
  // The payload may end exactly at the area's end: with area_end 1000 and offset 990, a length of
  // 6 gives 1000 and passes, while 7 gives 1001 and is refused.
  if (offset + 4 + length > db->area_end) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "TPOBJ length beyond end of file");
    return -1;
  }
  db->obj_end = offset + 4 + length;
  return length;
}

// Gives null both when no path is set and when the file does not load. The settings then have no
// user part, which QNTP_tpdb_load_tomodify later takes as leave to use the container's own
// configuration.
QNTP_config *config_from_file(const char *configpath) {
  if (!configpath) return nullptr;
  QNTP_config *cfg = QNTP_config_new("dbconfig", -1);
  if (cfg && !QNTP_config_loadf(cfg, configpath)) {
    QNTP_config_delete(cfg);
    cfg = nullptr;
  }
  return cfg;
}

// Adds to both lists or to neither. When the second add fails the name is taken back, since a name
// without its object would shift every later pair. On 0 the object still belongs to the caller.
int append_loaded(QNTP_tpdb *db, const char *name, void *object) {
  if (!QNTP_strarray_add(db->names, name, -1)) return 0;
  if (!QNTP_voidparray_add(db->objects, object)) {
    QNTP_strarray_remove_item(db->names, QNTP_strarray_sz(db->names) - 1);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

QNTP_configsettings *QNTP_tpdb_config_settings(const char *configpath) {
  QNTP_config *defaults = QNTP_config_new("dbconfig", -1);
  if (!defaults) return nullptr;
  QNTP_config_loads(defaults, TPDB_DEFAULT_CONFIG);
  QNTP_configsettings *s = QNTP_configsettings_new(defaults, config_from_file(configpath));
  // The settings take over the defaults only when they are created, so on failure the defaults are
  // freed here.
  if (!s) QNTP_config_delete(defaults);
  return s;
}

QNTP_tpdb *QNTP_tpdb_new(const char *configpath) {
  QNTP_tpdb *db = static_cast<QNTP_tpdb *>(QNTP_malloc(sizeof(QNTP_tpdb)));
  if (!db) return nullptr;
  db->bom = QNTP_littleendian();
  db->settings = QNTP_tpdb_config_settings(configpath);
  db->logger = QNTP_logger_new("TPDB", 4);
  db->names = QNTP_strarray_new();
  db->objects = QNTP_voidparray_new();
  // QNTP_tpdb_delete also looks at fields not set yet, such as file and header, so this path
  // relies on QNTP_malloc returning zeroed memory.
  if (!db->settings || !db->logger || !db->names || !db->objects) {
    QNTP_tpdb_delete(db);
    return nullptr;
  }
  QNTP_logger_set_config(db->logger, db->settings);
  // A missing configuration file is reported but does not stop the handle from being made; the
  // built-in defaults still apply.
  if (configpath && !QNTP_fileexists(configpath))
    QNTP_logger_set_error(db->logger, QNTP_ERR_MISSING_FILE, "tpdb config does not exist",
                          configpath);
  const char *prefixes = QNTP_configsettings_lookup(db->settings, "general", -1, "tpdata", -1);
  db->prefixes = QNTP_strarray_split_chars(prefixes ? prefixes : "", -1, " \t\r\n");
  // Both custom paths are fetched here, before any container is opened, so a configuration stored
  // in the container cannot change them. QNTP_tpdb_delete does not free them separately.
  db->custom_abbrev_path =
      QNTP_configsettings_lookup(db->settings, "normalise", -1, "custom_abbreviations", -1);
  db->custom_lexicon_path =
      QNTP_configsettings_lookup(db->settings, "pronounce", -1, "custom_lexicon", -1);
  return db;
}

// Needs the container open, so it returns null once loading has closed the file. The new object
// belongs to the caller until it is appended to the lists.
void *QNTP_tpdb_deserialise_object(QNTP_tpdb *db, const char *name) {
  if (!db || !name || !db->file) return nullptr;
  int64_t offset = object_offset(db, name);
  if (offset < 0) return nullptr;
  if (offset > db->filesize) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "TPOBJ index beyond end of file");
    return nullptr;
  }
  int type = QNTP_tpobj_type(name);
  if (type < 0 || !QNTP_TPOBJ_LOAD[type]) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OBJECT, "Can't find io load for object", name);
    return nullptr;
  }
  // The header and the index check their own bounds; every other object is held to its place.
  if (type != QNTP_TPOBJ_HEADER && type != QNTP_TPOBJ_INDEX && checked_length(db, offset) < 0)
    return nullptr;
  return QNTP_TPOBJ_LOAD[type](db, offset);
}

// Queues the raw payload of an object, undecoded, for writing the container out again. The header
// and index are refused, and an absent name returns 0 without a report, unlike object_offset.
int QNTP_tpdb_deserialise_object_fixedbuf(QNTP_tpdb *db, const char *name) {
  if (!db || !name || !db->file) return 0;
  if (std::strcmp(name, kHeaderName) == 0 || std::strcmp(name, kIndexName) == 0) return 0;
  const char *text = QNTP_str2str_lookup(db->index, name, static_cast<int>(std::strlen(name)));
  int64_t offset = text ? QNTP_atol(text, static_cast<int>(std::strlen(text))) : 0;
  if (offset == 0) return 0;
  int64_t length = checked_length(db, offset);
  if (length < 0) return 0;
  QNTP_fixedbuf *buf = QNTP_fixedbuf_new(static_cast<uint32_t>(length));
  if (!buf) return 0;
  // The read starts where checked_length left the file, just past the length word, so no other
  // file access may come between them. An empty payload skips the read and is still queued.
  if (length > 0 &&
      std::fread(QNTP_fixedbuf_get(buf), 1, static_cast<size_t>(length), db->file) !=
          static_cast<size_t>(length)) {
    QNTP_fixedbuf_delete(buf);
    return 0;
  }
  // The queue owns the buffer only after success; a refused buffer is freed here.
  if (!QNTP_tpobj_serialisequeue(db, buf, name)) {
    QNTP_fixedbuf_delete(buf);
    return 0;
  }
  return 1;
}

// A custom lexicon named by the settings is checked against the data base's phones (loaded by
// now) as a lexicon added later is.
static void *load_checked_lexicon(QNTP_tpdb *db, const char *path) {
  FILE *f = std::fopen(path, "r");
  if (!f) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_MISSING_FILE, "Custom lexicon file", path);
    return nullptr;
  }
  QNTP_lexhash_check check{};
  // The phone set is held only for the length of the load and released after it, so the check must
  // not be used beyond this function.
  QNTP_phoneset *phones = QNTP_tpdb_get_ipa(db);
  check.phoneset = phones;
  check.path = path;
  check.logger = db->logger;
  void *dict = QNTP_lexhash_loaduser(f, -1, &check);
  QNTP_phoneset_delete(phones);
  std::fclose(f);
  return dict;
}

static void load_custom(QNTP_tpdb *db, const char *path, int abbrev) {
  if (!path) return;
  void *dict = abbrev ? QNTP_tpdb_load_custom_abbrev(db->logger, path) : load_checked_lexicon(db, path);
  // A custom dictionary that cannot be loaded is left out, and the load of the data base still
  // succeeds.
  if (!dict) return;
  QNTP_logger_set_error(db->logger, QNTP_ERR_MSG_INFO,
                        abbrev ? "Loading custom abbreviation file" : "Loading custom lexicon file",
                        path);
  const char *name = abbrev ? "TPOBJ_ABBREV:CUSTOM" : "TPOBJ_LEXHASH:CUSTOM";
  if (!append_loaded(db, name, dict))
    QNTP_TPOBJ_DELETE[abbrev ? QNTP_TPOBJ_ABBREV : QNTP_TPOBJ_LEXHASH](dict);
}

int QNTP_tpdb_load(QNTP_tpdb *db, const char *path) { return QNTP_tpdb_load_tomodify(db, path, 0); }

int QNTP_tpdb_load_tomodify(QNTP_tpdb *db, const char *path, int modify) {
  if (!db || !QNTP_tpdb_opendb(db, path)) return 0;
  int entries = static_cast<int>(QNTP_str2str_nrkeys(db->index));
  int nprefixes = static_cast<int>(QNTP_strarray_sz(db->prefixes));
  for (int i = 0; i < entries; ++i) {
    const char *name = QNTP_str2str_key(db->index, i);
    for (int p = 0; p < nprefixes; ++p) {
      const char *prefix = QNTP_strarray_idx(db->prefixes, p);
      // Only the prefix's own length is compared, so "TPOBJ_ABB" would select "TPOBJ_ABBREV:X" as
      // well as any other name that starts that way.
      if (std::strncmp(name, prefix, std::strlen(prefix)) != 0) continue;
      void *object = QNTP_tpdb_deserialise_object(db, name);
      // One unreadable object fails the whole load. Objects appended before it stay in the handle
      // and are freed by QNTP_tpdb_delete.
      if (!object) {
        std::fclose(db->file);
        db->file = nullptr;
        return 0;
      }
      if (modify) QNTP_tpdb_deserialise_object_fixedbuf(db, name);
      QNTP_logger_set_error(db->logger, QNTP_ERR_MSG_INFO, "Loading", name);
      if (!append_loaded(db, name, object)) {
        int type = QNTP_tpobj_type(name);
        if (type >= 0) QNTP_TPOBJ_DELETE[type](object);
        std::fclose(db->file);
        db->file = nullptr;
        return 0;
      }
    }
  }
  std::fclose(db->file);
  db->file = nullptr;

  load_custom(db, db->custom_abbrev_path, 1);
  load_custom(db, db->custom_lexicon_path, 0);

  // The container's configuration is used only when no user file was loaded, and it can be found
  // only if a prefix selected it in the loop above.
  if (db->settings && !db->settings->user) {
    const char *text = static_cast<const char *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CONFIG:DEFAULT"));
    if (text) {
      QNTP_config *cfg = QNTP_config_new("dbconfig", -1);
      if (cfg) {
        QNTP_config_load(cfg, text, -1);
        QNTP_config_set_from_data(cfg, 1);
        db->settings->user = cfg;
      }
    }
  }

  // The hooks run in a pass of their own, after the custom dictionaries and configuration are in
  // place, so a hook can look up any loaded object whatever its order in the index. The count is
  // taken beforehand, so entries added by a hook are not visited.
  int loaded = static_cast<int>(QNTP_strarray_sz(db->names));
  for (int i = 0; i < loaded; ++i) {
    int type = QNTP_tpobj_type(QNTP_strarray_idx(db->names, i));
    if (type >= 0 && QNTP_TPOBJ_PSTLOAD[type])
      QNTP_TPOBJ_PSTLOAD[type](db, QNTP_voidparray_idx(db->objects, i));
  }
  return 1;
}

// Searches from the end, so of two objects with the same name the one appended last wins. The
// handle keeps ownership of what is returned.
void *QNTP_tpdb_get_tpdata(QNTP_tpdb *db, const char *name) {
  if (!db || !name) return nullptr;
  for (int i = static_cast<int>(QNTP_strarray_sz(db->names)) - 1; i >= 0; --i)
    if (std::strcmp(QNTP_strarray_idx(db->names, i), name) == 0)
      return QNTP_voidparray_idx(db->objects, i);
  return nullptr;
}

const char *QNTP_tpdb_filename(QNTP_tpdb *db) { return db ? db->path : nullptr; }

void QNTP_tpdb_delete(QNTP_tpdb *db) {
  if (!db) return;
  if (db->file) std::fclose(db->file);
  QNTP_header_delete(db->header);
  QNTP_strarray_delete(db->index);
  QNTP_configsettings_delete(db->settings);
  QNTP_logger_delete(db->logger);
  QNTP_strarray_delete(db->prefixes);
  // An object's type is known only through its name, so the objects are freed before the names
  // list. Retired objects keep their type before the colon and are freed here too.
  int loaded = static_cast<int>(QNTP_strarray_sz(db->names));
  for (int i = 0; i < loaded; ++i) {
    int type = QNTP_tpobj_type(QNTP_strarray_idx(db->names, i));
    if (type >= 0 && QNTP_TPOBJ_DELETE[type]) QNTP_TPOBJ_DELETE[type](QNTP_voidparray_idx(db->objects, i));
  }
  QNTP_strarray_delete(db->names);
  QNTP_voidparray_delete(db->objects);
  QNTP_tpdb_serial_clear(db);
  QNTP_voidparray_delete(db->queue_buffers);
  QNTP_strarray_delete(db->queue_names);
  QNTP_free(db->path);
  QNTP_free(db);
}

void *QNTP_tpdb_load_custom_abbrev(QNTP_logger *logger, const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "r");
  if (!f) {
    QNTP_logger_set_error(logger, QNTP_ERR_MISSING_FILE, "Custom abbreviation file", path);
    return nullptr;
  }
  void *dict = QNTP_abbrev_loadcustom(f, -1);
  std::fclose(f);
  return dict;
}

// Hands the loader just the file, with no phone set or logger, where load_checked_lexicon passes a
// check. The caller owns the result.
void *QNTP_tpdb_load_custom_lexicon(QNTP_logger *logger, const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "r");
  if (!f) {
    QNTP_logger_set_error(logger, QNTP_ERR_MISSING_FILE, "Custom lexicon file", path);
    return nullptr;
  }
  void *dict = QNTP_lexhash_loadcustom(f, -1);
  std::fclose(f);
  return dict;
}

// Lists what the container's index holds, including objects that no prefix selected for loading.
void QNTP_tpdb_log_index(QNTP_tpdb *db) {
  if (!db) return;
  int n = static_cast<int>(QNTP_str2str_nrkeys(db->index));
  for (int i = 0; i < n; ++i) {
    std::string line = std::string(QNTP_str2str_key(db->index, i)) + " = " +
                       QNTP_str2str_val(db->index, i);
    QNTP_logger_set_error(db->logger, QNTP_ERR_MSG_INFO, "TP object/offset", line.c_str());
  }
}

}  // extern "C"
