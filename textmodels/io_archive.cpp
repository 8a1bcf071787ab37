/*
 * Opens a container of stored objects, lists its index, searches it by type and name pattern, and
 * turns named objects into JSON trees, number tables or a whole encoder-decoder model. The archive
 * holds the data base handle and the parsed index; a cursor keeps a pointer to the archive and
 * reads that index, so the archive must outlive it and not be reloaded meanwhile. Objects are read
 * by file path when asked for, not from the opened handle, so the file must stay in place after
 * loading. The composite model is put together from several such reads.
 */
#include "textmodels/io_archive.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "dnn/dnn_encdec.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_fixedbuf.h"
#include "textdata/qntp_tpdb_io.h"

namespace qn::io {

namespace {

const char kLogName[] = "TPDBArchive";

// The declared count of the index's first line: decimal after leading blanks, trailing text
// ignored. False for a line that starts with no digit or a number past 32 bits: the count
// comes from the file and must not size anything unchecked.
bool declared_count(const std::string &line, std::uint64_t *count) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // One plus sign is accepted, a minus is not: " +12 items" gives 12, "-3" is refused.
  if (i < line.size() && line[i] == '+') ++i;
  if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  std::uint64_t value = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    // The highest count accepted is 2147483647. Testing after each digit keeps the next
    // multiplication by ten far inside 64 bits, however long the run of digits.
    if (value > 0x7fffffffu) return false;
  }
  *count = value;
  return true;
}

}  // namespace

// ---- names -----------------------------------------------------------------------------------

namespace archive {

// The full name is built from the parameters, not from the members, so it does not depend on the
// order in which the members are initialised.
Object::Object(const std::string &type, const std::string &name)
    : type_(type), name_(name), fullname_(type + ":" + name) {}

void Object::clear() {
  type_.clear();
  name_.clear();
  fullname_.clear();
}

// Splits at the first colon, so later colons stay in the name: "TPOBJ_JSON:en:symbol" gives type
// "TPOBJ_JSON" and name "en:symbol". The argument must not refer to this object's own strings,
// since clear() empties them before it is read.
void Object::set_fullname(const std::string &fullname) {
  clear();
  std::size_t colon = fullname.find(':');
  if (colon != std::string::npos) {
    type_ = fullname.substr(0, colon);
    name_ = fullname.substr(colon + 1);
  } else {
    // Without a colon the whole text becomes the name and the type stays empty, so "abc" ends with
    // the full name ":abc", not with the text passed in.
    gen::get_logger(kLogName)->error("missing type name in object: {}", fullname);
    name_ = fullname;
  }
  fullname_ = type_ + ":" + name_;
}

// Reads the count from the first line and then one entry per line, up to its first blank, tab or
// NUL. "2\nA:x 10\nB:y 20\n" gives "A:x" and "B:y". A text without a line break, or with no usable
// count, gives an empty list.
std::vector<std::string> parse_index(const std::string &text,
                                     const std::shared_ptr<gen::Logger> &logger) {
  std::vector<std::string> index;
  const std::size_t eol = text.find('\n');
  std::uint64_t declared = 0;
  if (eol == std::string::npos || !declared_count(text.substr(0, eol), &declared)) {
    logger->error("index was empty");
    return index;
  }
  // Reserve no more than the text has lines for.
  std::uint64_t lines = 1;
  // Counting starts at one to cover a last line without a line break. A count of two billion over
  // three lines therefore reserves room for a handful of entries.
  for (std::size_t i = eol + 1; i < text.size(); ++i) lines += text[i] == '\n';
  index.reserve(static_cast<std::size_t>(declared < lines ? declared : lines));
  logger->trace("number of items: {}", declared);
  for (std::size_t line = eol + 1; line < text.size();) {
    std::size_t stop = text.find('\n', line);
    if (stop == std::string::npos) stop = text.size();
    // The explicit length 3 makes the NUL part of the set; the bare literal would end before it.
    // The search can run on into later lines, so a hit beyond this line's end is pulled back to
    // that end.
    std::size_t blank = text.find_first_of(std::string(" \t\0", 3), line);
    if (blank == std::string::npos || blank > stop) blank = stop;
    // An empty line, or one that begins with a blank, adds no entry and so does not count towards
    // the declared number.
    if (blank > line) {
      index.push_back(text.substr(line, blank - line));
      logger->debug("found archive item: {}", index.back());
    }
    line = stop + 1;
  }
  // A wrong count is reported but not fatal: the entries really found are returned.
  if (index.size() != declared)
    logger->error("specified number of objects {} does not match the number of objects {}",
                  declared, index.size());
  return index;
}

// ---- the cursor ------------------------------------------------------------------------------

ArchiveIterator::ArchiveIterator(const Archive *archive) : archive_(archive) { start(); }

ArchiveIterator::ArchiveIterator(const Archive *archive, const std::string &name_pattern)
    : name_pattern_(name_pattern), archive_(archive) {
  start();
}

ArchiveIterator::ArchiveIterator(const Archive *archive, const std::string &type_pattern,
                                 const std::string &name_pattern)
    : type_pattern_(type_pattern), name_pattern_(name_pattern), archive_(archive) {
  start();
}

// Puts the cursor on the first match, so a new cursor already has a current object before next()
// is called. Entry 0 is tested here because next() moves on before it tests.
void ArchiveIterator::start() {
  position_ = 0;
  // Setting at_end_ for a null archive also protects next(), which uses archive_ without a check
  // of its own.
  if (!archive_ || archive_->index().empty()) {
    at_end_ = true;
    return;
  }
  Object first;
  if (matches(archive_->index()[0], first)) {
    current_ = first;
    return;
  }
  next();
}

namespace {

// The parts of a text between its colons; a trailing colon adds no empty part.
std::vector<std::string> parts(const std::string &text) {
  // "a:b:" gives two parts, "a::b" gives three with an empty one in the middle, and an empty text
  // gives none.
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t colon = text.find(':', from);
    if (colon == std::string::npos) colon = text.size();
    out.push_back(text.substr(from, colon - from));
    from = colon + 1;
  }
  return out;
}

}  // namespace

// Fills split even when the entry is then refused, so callers copy it only on true. An empty
// pattern accepts anything; a type must agree exactly, and a name is compared part by part.
bool ArchiveIterator::matches(const std::string &entry, Object &split) const {
  split.set_fullname(entry);
  if (!type_pattern_.empty() && split.type() != type_pattern_) return false;
  if (name_pattern_.empty()) return true;
  if (split.name().empty()) return false;
  std::vector<std::string> want = parts(name_pattern_), have = parts(split.name());
  if (want.size() != have.size()) return false;
  // "*" stands for exactly one part: "*:encoder:params" accepts "en:encoder:params" but not
  // "en:x:encoder:params", whose part count already differs.
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != "*" && want[i] != have[i]) return false;
  return true;
}

// Moves to the next match. At the end the current object is cleared, and further calls return
// false without touching the index.
bool ArchiveIterator::next() {
  if (at_end_) return false;
  const std::vector<std::string> &index = archive_->index();
  Object split;
  while (++position_ < index.size()) {
    if (matches(index[position_], split)) {
      current_ = split;
      return true;
    }
  }
  at_end_ = true;
  current_.clear();
  return false;
}

}  // namespace archive

// ---- legacy records --------------------------------------------------------------------------

template <>
QNTP_str2doublearray *QN_Serialiser::deserialise<QNTP_str2doublearray *>(FILE *file) const {
  if (!file) {
    gen::get_logger("QNSON")->error("deserialise from NULL");
    return nullptr;
  }
  // The length word is read to step over it; its value is not used. The caller owns the table
  // returned.
  std::int32_t length = 0;
  if (QNTP_int_read(file, &length, 1, swap_ ? 1 : 0) != 1) return nullptr;
  QNTP_str2doublearray *table = nullptr;
  if (QNTP_str2doublearray_read(file, &table, swap_ ? 1 : 0) <= 0) {
    QNTP_str2doublearray_delete(table);
    return nullptr;
  }
  return table;
}

// ---- the archive -----------------------------------------------------------------------------

Archive::Archive() : logger_(gen::get_logger(kLogName)) {}

Archive::Archive(const std::shared_ptr<gen::Logger> &logger)
    : logger_(logger ? logger->get_child(kLogName) : gen::get_logger(kLogName)) {}

// The handle is borrowed: owns_ is set in load_file alone, so the caller must keep the data base
// open while the archive uses it and delete it afterwards.
Archive::Archive(QNTP_tpdb *db, const std::shared_ptr<gen::Logger> &logger) : Archive(logger) {
  db_ = db;
  _load_tpdb_index();
}

// The result of load_file is dropped here. A caller who needs it can build an empty archive and
// call load_file itself.
Archive::Archive(const std::string &path) : Archive() { load_file(path, ""); }

Archive::Archive(const std::string &path, const std::shared_ptr<gen::Logger> &logger)
    : Archive(logger) {
  load_file(path, "");
}

Archive::~Archive() { release(); }

// Deletes the handle only if load_file created it, then resets the members, so that a second call
// finds nothing to delete.
void Archive::release() {
  if (owns_ && db_) QNTP_tpdb_delete(db_);
  db_ = nullptr;
  owns_ = false;
  index_.clear();
}

// Drops whatever was loaded before, so cursors on the old index must no longer be used. An empty
// configuration is passed on as null.
bool Archive::load_file(const std::string &path, const std::string &configuration) {
  release();
  db_ = QNTP_tpdb_new(configuration.empty() ? nullptr : configuration.c_str());
  if (!db_) {
    logger_->error("index was empty");
    return false;
  }
  owns_ = true;
  int loaded = QNTP_tpdb_load(db_, path.c_str());
  // The index is read even when loading reported failure, and the handle is kept, so false does
  // not mean that the archive is empty.
  _load_tpdb_index();
  return loaded != 0;
}

const char *Archive::path() const { return db_ ? QNTP_tpdb_filename(db_) : nullptr; }

// Takes the index from the file behind the handle. Without a file name the text stays empty, and
// parse_index reports that and gives an empty list.
void Archive::_load_tpdb_index() {
  index_.clear();
  const char *file = path();
  logger_->info("loading TPDB archive from file: {}", file ? file : "");
  QNTP_fixedbuf *buffer = file ? QNTP_tpdb_io_get_index(file) : nullptr;
  std::string text;
  if (buffer && buffer->size)
    text.assign(static_cast<const char *>(QNTP_fixedbuf_get(buffer)), buffer->size);
  QNTP_fixedbuf_delete(buffer);
  index_ = archive::parse_index(text, logger_);
}

// The cursor stores this archive's address; an archive that goes out of scope leaves it dangling.
archive::ArchiveIterator Archive::grep(const std::string &name_pattern) const {
  return archive::ArchiveIterator(this, name_pattern);
}

archive::ArchiveIterator Archive::grep(const std::string &type_pattern,
                                       const std::string &name_pattern) const {
  return archive::ArchiveIterator(this, type_pattern, name_pattern);
}

// A wrong type throws. The pointer returned is not null even without a file: it then wraps a null
// tree, so it is the tree that callers must check.
template <>
std::shared_ptr<JSON> Archive::get_object<JSON>(const archive::Object &object) const {
  if (object.type() != "TPOBJ_JSON") {
    gen::get_logger(kLogName)->error("Cannot deserialisation '{0}' objects into JSON",
                                     object.type());
    throw std::runtime_error("Unknown deserialisation for JSON");
  }
  const char *file = path();
  cJSON *tree = file ? QNTP_tpdb_extract_json(file, object.fullname().c_str()) : nullptr;
  return std::make_shared<JSON>(tree, true);
}

template <>
std::shared_ptr<QNTP_str2doublearray> Archive::get_object<QNTP_str2doublearray>(
    const archive::Object &object) const {
  using Table = std::shared_ptr<QNTP_str2doublearray>;
  const char *file = path();
  // Existence is tested before the type, so a missing object gives null whatever its type, and the
  // exception is left for an existing object of the wrong type.
  if (!file || !QNTP_tpdb_has_obj(file, object.fullname().c_str())) {
    gen::get_logger(kLogName)->debug("Could not load read buffer for {}", object.fullname());
    // A shared_ptr built with a deleter calls it even for a null pointer, so the deleter must
    // accept null.
    return Table(nullptr, gen::legacy::QNTP_str2doublearray_deleter());
  }
  if (object.type() != "TPOBJ_STR2DBLARRAY") {
    gen::get_logger(kLogName)->critical(
        "Cannot deserialisation '{}' objects into QNTP_str2doublearray", object.type());
    throw std::runtime_error("Unknown deserialisation for QNTP_str2doublearray");
  }
  // The table is read from the object's own payload (its length checked against the container
  // by the extraction), so that a damaged count cannot make the reader run into the objects
  // after it.
  QNTP_fixedbuf *payload = QNTP_tpdb_obj_extract_fixedbuf(file, object.fullname().c_str());
  QNTP_str2doublearray *table = nullptr;
  if (payload && payload->size > 0) {
    // The stream reads directly from the payload's bytes, so it has to be closed before the buffer
    // is deleted.
    if (FILE *f = fmemopen(QNTP_fixedbuf_get(payload), payload->size, "rb")) {
      if (QNTP_str2doublearray_read(f, &table, 0) <= 0) {
        QNTP_str2doublearray_delete(table);
        table = nullptr;
      }
      std::fclose(f);
    }
  }
  QNTP_fixedbuf_delete(payload);
  if (!table) gen::get_logger(kLogName)->debug("Could not load read buffer for {}", object.fullname());
  return Table(table, gen::legacy::QNTP_str2doublearray_deleter());
}

template <>
std::shared_ptr<QNDNN_f32table> Archive::get_object<QNDNN_f32table>(
    const archive::Object &object) const {
  using Table = std::shared_ptr<QNDNN_f32table>;
  const char *file = path();
  if (!file || !QNTP_tpdb_has_obj(file, object.fullname().c_str())) {
    gen::get_logger(kLogName)->debug("Could not load read buffer for {}", object.fullname());
    return Table(nullptr, gen::legacy::QNDNN_f32table_deleter());
  }
  if (object.type() != "TPOBJ_F32TABLE") {
    gen::get_logger(kLogName)->critical("Cannot deserialisation '{}' objects into QNDNN_f32table",
                                        object.type());
    throw std::runtime_error("Unknown deserialisation for QNDNN_f32table");
  }
  // The payload, its length checked against the container, is read into memory and becomes the
  // table's own bytes. It is not used in place through a mapping of the file: a file cut or
  // written over under a loaded data base would then fault or change the network's weights the
  // first time a new word reached the model.
  QNDNN_f32table *table = nullptr;
  QNTP_fixedbuf *payload = QNTP_tpdb_obj_extract_fixedbuf(file, object.fullname().c_str());
  // On success the table takes over the payload and frees it through the callback, so it must not
  // be deleted here as well.
  if (payload)
    table = QNDNN_f32table_adopt(
        payload->data, payload->size, db_ ? db_->swap : 0,
        [](void *owner) { QNTP_fixedbuf_delete(static_cast<QNTP_fixedbuf *>(owner)); }, payload);
  // With no table the payload still belongs to this function. This relies on a failed adopt not
  // having run the callback.
  if (!table) {
    QNTP_fixedbuf_delete(payload);
    gen::get_logger(kLogName)->debug("Could not load read buffer for {}", object.fullname());
  }
  return Table(table, gen::legacy::QNDNN_f32table_deleter());
}

// Builds the model from objects that share a name prefix: "en" reads "TPOBJ_JSON:en:symbol", then
// "en:encoder:params" and "en:decoder:params" as floats or doubles, then the two ":init" tables.
// Gives null when the model cannot be created or a load fails; the exception for a wrong type
// passes through.
template <>
std::shared_ptr<QNDNN_EncoderDecoder> Archive::get_composite_object<QNDNN_EncoderDecoder>(
    const std::string &name) const {
  std::shared_ptr<JSON> symbol = get_object<JSON>(archive::Object("TPOBJ_JSON", name + ":symbol"));
  std::unique_ptr<QNDNN_EncoderDecoder, gen::legacy::QNDNN_EncoderDecoder_deleter> model(
      QNDNN_EncoderDecoder_new());
  if (!model) return nullptr;
  const std::string tables = "TPOBJ_STR2DBLARRAY", floats = "TPOBJ_F32TABLE";
  // A parameter table stored as floats is taken first; the doubles are read only without it.
  auto float_params = [&](const std::string &part) {
    // Encoder and decoder are looked up separately, so one may come as floats and the other as
    // doubles.
    const archive::Object object(floats, name + part);
    const char *file = path();
    return file && QNTP_tpdb_has_obj(file, object.fullname().c_str())
               ? get_object<QNDNN_f32table>(object)
               : std::shared_ptr<QNDNN_f32table>();
  };
  auto enc_floats = float_params(":encoder:params");
  auto dec_floats = float_params(":decoder:params");
  auto double_params = [&](const std::string &part, bool have_floats) {
    return have_floats ? std::shared_ptr<QNTP_str2doublearray>()
                       : get_object<QNTP_str2doublearray>(archive::Object(tables, name + part));
  };
  auto enc_params = double_params(":encoder:params", enc_floats != nullptr);
  auto dec_params = double_params(":decoder:params", dec_floats != nullptr);
  // Initial conditions are optional: a missing table is null here and its load is skipped below.
  // Missing parameters are not skipped; the loader is called with null and its result counts.
  auto enc_init = get_object<QNTP_str2doublearray>(archive::Object(tables, name + ":encoder:init"));
  auto dec_init = get_object<QNTP_str2doublearray>(archive::Object(tables, name + ":decoder:init"));
  // The model shares the float tables: each is handed over as a table of its own owner.
  auto load_floats = [&](const std::shared_ptr<QNDNN_f32table> &table, bool encoder) {
    std::shared_ptr<const QNDNN_f32table> shared(table);
    return encoder ? model->load_encoder_parameters_f32(shared)
                   : model->load_decoder_parameters_f32(shared);
  };
  // All three loads run, whatever the first gives.
  bool ok = QNDNN_EncoderDecoder_load_cjson(model.get(), symbol->tree()) != 0;
  // The load stands to the left of "&& ok" so that it runs even after an earlier failure; the
  // other way round it would be short-circuited.
  ok = (enc_floats ? load_floats(enc_floats, true)
                   : QNDNN_EncoderDecoder_load_encoder_parameters_lookup(model.get(), enc_params.get()) != 0) &&
       ok;
  ok = (dec_floats ? load_floats(dec_floats, false)
                   : QNDNN_EncoderDecoder_load_decoder_parameters_lookup(model.get(), dec_params.get()) != 0) &&
       ok;
  if (enc_init)
    ok = QNDNN_EncoderDecoder_load_encoder_initial_conditions_lookup(model.get(), enc_init.get()) != 0 && ok;
  if (dec_init)
    ok = QNDNN_EncoderDecoder_load_decoder_initial_conditions_lookup(model.get(), dec_init.get()) != 0 && ok;
  if (!ok) return nullptr;
  // Ownership passes from the unique_ptr, which has deleted the model on the early returns, to a
  // shared_ptr with the same kind of deleter.
  return std::shared_ptr<QNDNN_EncoderDecoder>(model.release(),
                                               gen::legacy::QNDNN_EncoderDecoder_deleter());
}

}  // namespace qn::io
