// Typed access to the objects of a data base container by name, for the class-based layer. An
// archive reads the container's index of object names once, finds objects by type and by a
// colon-separated name pattern whose "*" parts match any one field, and turns objects into
// class-level values: a parsed JSON tree, a table of named double arrays, a table of named float
// arrays, or an encoder-decoder model assembled from five objects of one model name:
//   TPOBJ_JSON:<name>:symbol                        the model description
//   TPOBJ_STR2DBLARRAY:<name>:encoder:params        encoder parameters
//   TPOBJ_STR2DBLARRAY:<name>:decoder:params        decoder parameters
//   TPOBJ_STR2DBLARRAY:<name>:encoder:init          encoder initial conditions (optional)
//   TPOBJ_STR2DBLARRAY:<name>:decoder:init          decoder initial conditions (optional)
// where a parameter table may instead be stored as floats, TPOBJ_F32TABLE:<name>:encoder:params
// and :decoder:params (dnn/qndnn_f32table.h), which the model then uses in place; such a table
// is taken before a table of doubles of the same name.
//
// The container is outside data: the index text is read with its declared count bounded by the
// lines there are, and a count that is not a number leaves an empty index ("index was empty").
// Requests for a JSON or table object of another type throw std::runtime_error; every other
// failure is logged and answered with an empty or null result. An archive over a borrowed data
// base must not outlive it, and an iterator must not outlive its archive.
#ifndef QN_TEXTMODELS_IO_ARCHIVE_H
#define QN_TEXTMODELS_IO_ARCHIVE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dnn/qndnn_encdec.h"
#include "dnn/qndnn_f32table.h"
#include "foundation/qntp_str2doublearray.h"
#include "support/gen_logger.h"
#include "support/io_json.h"
#include "textdata/qntp_tpdb.h"

namespace qn::gen::legacy {

struct QNTP_str2doublearray_deleter {
  void operator()(QNTP_str2doublearray *table) const { QNTP_str2doublearray_delete(table); }
};
struct QNDNN_EncoderDecoder_deleter {
  void operator()(QNDNN_EncoderDecoder *model) const { QNDNN_EncoderDecoder_delete(model); }
};
struct QNDNN_f32table_deleter {
  void operator()(QNDNN_f32table *table) const { QNDNN_f32table_delete(table); }
};

}  // namespace qn::gen::legacy

namespace qn::io {

class Archive;

namespace archive {

// A full object name split at its first ":" into type and name (the name may hold colons).
class Object {
 public:
  Object() = default;
  Object(const std::string &type, const std::string &name);
  // A text without ":" is logged ("missing type name in object: {}") and becomes an empty type,
  // the whole text as the name and ":" + text as the full name.
  void set_fullname(const std::string &fullname);
  void clear();

  const std::string &type() const { return type_; }
  const std::string &name() const { return name_; }
  const std::string &fullname() const { return fullname_; }

 private:
  std::string type_, name_, fullname_;
};

// The entries of an index text (a first line with the declared count, then one line per object,
// its full name first): the text of each line before its first blank. A first line that is
// missing or holds no count gives no entries ("index was empty"); a count that differs from the
// lines there are is reported, and the lines read are kept.
std::vector<std::string> parse_index(const std::string &text,
                                     const std::shared_ptr<gen::Logger> &logger);

// A cursor over the index entries that match an exact type (empty: any) and a name pattern
// (empty: any name), in index order.
class ArchiveIterator {
 public:
  explicit ArchiveIterator(const Archive *archive);
  ArchiveIterator(const Archive *archive, const std::string &name_pattern);
  ArchiveIterator(const Archive *archive, const std::string &type_pattern,
                  const std::string &name_pattern);

  // Moves to the next matching object; false once the end is passed.
  bool next();
  bool at_end() const { return at_end_; }
  const Object &current() const { return current_; }
  const Object &operator*() const { return current_; }
  const Object *operator->() const { return &current_; }
  std::uint64_t position() const { return position_; }

 private:
  void start();
  bool matches(const std::string &entry, Object &split) const;

  std::string type_pattern_, name_pattern_;
  Object current_;
  const Archive *archive_;
  bool at_end_ = false;
  std::uint64_t position_ = 0;
};

}  // namespace archive

// The reader of legacy records; its flag swaps stored integers and doubles.
class QN_Serialiser {
 public:
  explicit QN_Serialiser(bool swap = false) : swap_(swap) {}
  template <class T>
  T deserialise(FILE *file) const;

 private:
  bool swap_;
};

template <>
QNTP_str2doublearray *QN_Serialiser::deserialise<QNTP_str2doublearray *>(FILE *file) const;

class Archive {
 public:
  Archive();
  explicit Archive(const std::shared_ptr<gen::Logger> &logger);
  // Borrows an open data base and reads its index: the voice loader's form.
  Archive(QNTP_tpdb *db, const std::shared_ptr<gen::Logger> &logger);
  // Opens the file with the built-in configuration, owns it and reads its index.
  explicit Archive(const std::string &path);
  Archive(const std::string &path, const std::shared_ptr<gen::Logger> &logger);
  ~Archive();
  Archive(const Archive &) = delete;
  Archive &operator=(const Archive &) = delete;

  // Opens the file with the configuration file (or the built-in one for an empty path), owns
  // it and reads its index. False when the file did not load; the index is then empty.
  bool load_file(const std::string &path, const std::string &configuration);

  archive::ArchiveIterator grep(const std::string &name_pattern) const;
  archive::ArchiveIterator grep(const std::string &type_pattern,
                                const std::string &name_pattern) const;

  template <class T>
  std::shared_ptr<T> get_object(const archive::Object &object) const;
  template <class T>
  std::shared_ptr<T> get_composite_object(const std::string &name) const;

  const std::vector<std::string> &index() const { return index_; }
  QNTP_tpdb *tpdb() const { return db_; }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

 private:
  void _load_tpdb_index();
  void release();
  const char *path() const;

  bool owns_ = false;
  QNTP_tpdb *db_ = nullptr;
  std::shared_ptr<gen::Logger> logger_;
  std::vector<std::string> index_;
};

// The object's JSON payload, owned by the result; a missing object gives a null tree. Throws
// std::runtime_error "Unknown deserialisation for JSON" for a type other than "TPOBJ_JSON".
template <>
std::shared_ptr<JSON> Archive::get_object<JSON>(const archive::Object &object) const;
// The table, or a pointer holding null when the object is missing or does not read. Throws
// std::runtime_error "Unknown deserialisation for QNTP_str2doublearray" for another type.
template <>
std::shared_ptr<QNTP_str2doublearray> Archive::get_object<QNTP_str2doublearray>(
    const archive::Object &object) const;
// The float table, or a pointer holding null when the object is missing or does not read (its
// stored form refused). Throws std::runtime_error "Unknown deserialisation for QNDNN_f32table"
// for another type.
template <>
std::shared_ptr<QNDNN_f32table> Archive::get_object<QNDNN_f32table>(
    const archive::Object &object) const;
// The model of that name, or an empty pointer when its description or a parameter table is
// missing or does not load.
template <>
std::shared_ptr<QNDNN_EncoderDecoder> Archive::get_composite_object<QNDNN_EncoderDecoder>(
    const std::string &name) const;

}  // namespace qn::io

#endif
