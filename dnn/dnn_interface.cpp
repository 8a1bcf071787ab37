/*
 * Turns an XML text into lists of input and output symbols and answers queries on them by index.
 * Interface::parse drives the XML parser, whose element events come back through on_start and
 * on_end to start and end; these keep a stack of open tags and point current_ at the symbol being
 * filled. A var element joins that symbol, and the closing tag calls finalise, which builds the
 * arrays that Symbol's accessors hand out. Problems met on the way are gathered in error_, and
 * only a parse without one sets loaded_, on which the index queries and print methods depend.
 */
#include "dnn/dnn_interface.h"

#include <climits>
#include <cstdio>
#include <string>

#include "dnn/dnn_util.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_tpxml.h"

namespace qn::dnn {

// A name's position is the architecture's number: Interface::start stores the index of the match
// in arch_, and print and printl index this table with it. The order, and the count of 5 in
// start's loop, must stay in step with the table.
const char *const QNDNN_ARCHITECTURE_NAMES[5] = {"unknown", "feedforward", "RNN", "LSTM", "gru"};

using util::append;

namespace {

enum Tag { kXml = 0, kInterface = 1, kInput = 2, kOutput = 3, kVar = 4, kOther = 5 };

// QNTP_strcmp_nocase is read here as nonzero for equal texts, the reverse of strcmp. A null on
// either side is no match, so tag_of gives kOther for a null name.
bool same(const char *a, const char *b) { return a && b && QNTP_strcmp_nocase(a, b); }

Tag tag_of(const char *name) {
  if (same(name, "xml")) return kXml;
  if (same(name, "dnninterface")) return kInterface;
  if (same(name, "input")) return kInput;
  if (same(name, "output")) return kOutput;
  if (same(name, "var")) return kVar;
  return kOther;
}

// A row-vector view over the array (which it does not own).
QNTP_doublevector *row_view(QNTP_doublearray *a) {
  // The transpose has the same object as source and target, so the wrapper itself becomes the row.
  // It looks into the array, which must therefore outlive it.
  QNTP_doublevector *v = QNTP_doublevector_arraywrapper_new(a);
  if (v) QNTP_doublematrix_transpose(v, v);
  return v;
}

}  // namespace

// ---- Var -------------------------------------------------------------------------------------

Var::Var(const char **attributes) {
  // Keys and values alternate, hence the step of 2; a null key or value ends the loop. Keys not
  // listed here are passed over silently, and an absent idx stays -1, which isvalid rejects. When
  // log_applied is given, only "false", in either case, leaves it off.
  for (const char **a = attributes; a && a[0] && a[1]; a += 2) {
    if (same(a[0], "offset")) offset = QNTP_atod(a[1], QNTP_strlen(a[1]));
    else if (same(a[0], "scaling")) scaling = QNTP_atod(a[1], QNTP_strlen(a[1]));
    else if (same(a[0], "idx")) idx = QNTP_atoi(a[1], -1);
    else if (same(a[0], "log_applied")) log_applied = !same(a[1], "false");
    else if (same(a[0], "collection")) collection = a[1];
  }
}

// ---- Symbol ----------------------------------------------------------------------------------

Symbol::Symbol(const char **attributes) : shape_(QNTP_intarray_new()) {
  for (const char **a = attributes; a && a[0] && a[1]; a += 2) {
    if (same(a[0], "name")) {
      name_ = a[1];
    } else if (same(a[0], "shape")) {
      // The size is the product of the dimensions: "1,300" gives shape [1, 300] and size 1 * 1 *
      // 300 = 300. A zero is left out of both shape and product, so "2,0,3" gives [2, 3] and size
      // 6, with error_ set. Without a shape attribute the size stays 1.
      QNTP_strarray *parts = QNTP_strarray_split(a[1], -1, ",", 1);
      for (uint32_t i = 0; i < QNTP_strarray_sz(parts); ++i) {
        int32_t d = QNTP_atoi(QNTP_strarray_idx(parts, i), -1);
        if (d == 0) {
          QNTP_errout_write("ERROR: Zero detected in input / output shape\n", -1);
          error_ = true;
          continue;
        }
        QNTP_intarray_add(shape_, d);
        size_ *= static_cast<uint32_t>(d);
      }
      QNTP_strarray_delete(parts);
    } else {
      QNTP_errout_printf("ERROR: Unknown attribute %s\n", a[0]);
      error_ = true;
    }
  }
}

Symbol::~Symbol() {
  release_arrays();
  QNTP_intarray_delete(shape_);
}

// The row views go first because they look into the offset and scaling arrays. Setting the
// pointers to null keeps a second call, from finalise or the destructor, from freeing the same
// array twice.
void Symbol::release_arrays() {
  QNTP_doublevector_arraywrapper_delete(offset_vec_);
  QNTP_doublevector_arraywrapper_delete(scaling_vec_);
  offset_vec_ = scaling_vec_ = nullptr;
  QNTP_intarray_delete(log_flags_);
  QNTP_doublearray_delete(offsets_);
  QNTP_doublearray_delete(scalings_);
  log_flags_ = nullptr;
  offsets_ = scalings_ = nullptr;
  for (auto &kv : collections_) QNTP_intarray_delete(kv.second);
  collections_.clear();
}

// The variable is stored before it is judged, so even an invalid one takes a position; start turns
// the false result into a failed parse.
bool Symbol::add_var(const char **attributes) {
  vars_.emplace_back(attributes);
  return vars_.back().isvalid();
}

// Starts by dropping the earlier arrays, so it can run again after more variables are added;
// pointers handed out before are then dangling. Entry p of each array belongs to vars_[p],
// whatever its idx: variables with idx 7 and 3, both in "phone", give that collection the
// positions 0 and 1.
bool Symbol::finalise() {
  release_arrays();
  offsets_ = QNTP_doublearray_new();
  scalings_ = QNTP_doublearray_new();
  log_flags_ = QNTP_intarray_new();
  bool any_offset = false, any_scaling = false, any_log = false;
  for (size_t p = 0; p < vars_.size(); ++p) {
    const Var &v = vars_[p];
    QNTP_doublearray_add(offsets_, v.offset);
    QNTP_doublearray_add(scalings_, v.scaling);
    QNTP_intarray_add(log_flags_, v.log_applied ? 1 : 0);
    any_offset = any_offset || v.offset != 0.0;
    any_scaling = any_scaling || v.scaling != 1.0;
    any_log = any_log || v.log_applied;
    if (!v.collection.empty()) {
      // The reference is to the map's own slot, which starts as null for a new name, so the array
      // made on first use is stored in the map and later variables of the collection extend it.
      QNTP_intarray *&c = collections_[v.collection];
      if (!c) c = QNTP_intarray_new();
      QNTP_intarray_add(c, static_cast<int32_t>(p));
    }
  }
  // One value other than the default keeps the whole array: offsets 0, 0, 2.5 stay as three
  // entries, while 0, 0, 0 leave a null pointer and no view. Scalings and log flags follow the
  // same rule.
  if (!any_offset) {
    QNTP_doublearray_delete(offsets_);
    offsets_ = nullptr;
  } else {
    offset_vec_ = row_view(offsets_);
  }
  if (!any_scaling) {
    QNTP_doublearray_delete(scalings_);
    scalings_ = nullptr;
  } else {
    scaling_vec_ = row_view(scalings_);
  }
  if (!any_log) {
    QNTP_intarray_delete(log_flags_);
    log_flags_ = nullptr;
  }
  return true;
}

bool Symbol::has_collection(const std::string &name) const {
  auto it = collections_.find(name);
  return it != collections_.end() && QNTP_intarray_sz(it->second) > 0;
}

// The array still belongs to the symbol and goes with the next finalise or the symbol's end.
// Asking has_collection first means at() finds the name and cannot throw.
QNTP_intarray *Symbol::collection_varidx(const std::string &name) const {
  return has_collection(name) ? collections_.at(name) : nullptr;
}

// A symbol marked with error_ shows nothing but the error text. Parts whose arrays finalise
// dropped are left out, so a missing Offset line means that all offsets are 0.
void Symbol::print(QNTP_dystr *out) const {
  if (!out) return;
  if (error_) {
    append(out, "Error\n");
    return;
  }
  append(out, "    Name: " + name_ + "\n    Size: " + std::to_string(size_) + "\n    Shape: ");
  QNTP_intarray_print(shape_, out);
  append(out, "\n");
  if (log_flags_) {
    append(out, "    Log applied: ");
    QNTP_intarray_print(log_flags_, out);
    append(out, "\n");
  }
  if (offsets_) {
    append(out, "    Offset: ");
    QNTP_doublearray_print(offsets_, out);
    append(out, "\n");
  }
  if (scalings_) {
    append(out, "    Scaling: ");
    QNTP_doublearray_print(scalings_, out);
    append(out, "\n");
  }
  if (!collections_.empty()) {
    append(out, "    Collections\n");
    for (const auto &kv : collections_) {
      append(out, "        " + kv.first + "    ");
      QNTP_intarray_printrange(kv.second, out);
      append(out, "\n");
    }
  }
}

void Symbol::printl(QNTP_dystr *out) const {
  if (!out) return;
  if (error_) {
    append(out, "{\"Error\"}");
    return;
  }
  append(out, "{\"Name\":\"" + name_ + "\",\"Size\":" + std::to_string(size_) + ",\"Shape\":");
  QNTP_intarray_printl(shape_, out);
  if (log_flags_) {
    append(out, ",\"Log applied\":");
    QNTP_intarray_printl(log_flags_, out);
  }
  if (offsets_) {
    append(out, ",\"Offset\":");
    QNTP_doublearray_printl(offsets_, out);
  }
  if (scalings_) {
    append(out, ",\"Scaling\":");
    QNTP_doublearray_printl(scalings_, out);
  }
  if (!collections_.empty()) {
    // One object per collection in name order: {"name": [positions]}.
    append(out, ",\"Collections\":[");
    bool first = true;
    for (const auto &kv : collections_) {
      append(out, (first ? "{\"" : ",{\"") + kv.first + "\":");
      QNTP_intarray_printl(kv.second, out);
      append(out, "}");
      first = false;
    }
    append(out, "]");
  }
  append(out, "}");
}

// ---- Interface -------------------------------------------------------------------------------

Interface::Interface() = default;
Interface::~Interface() = default;

// current_ only points into the two lists, so it must not survive their clearing.
void Interface::clear() {
  arch_ = 0;
  batch_size_ = 0;
  rnn_hidden_ = 0;
  current_ = nullptr;
  inputs_.clear();
  outputs_.clear();
}

// The parser knows only plain functions, so the object travels as the user pointer that parse
// registers. The result is 1 whatever start met; problems reach parse through error_.
int Interface::on_start(void *user, const char *name, const char **attributes) {
  static_cast<Interface *>(user)->start(name, attributes);
  return 1;
}

int Interface::on_end(void *user, const char *name) {
  static_cast<Interface *>(user)->end(name);
  return 1;
}

bool Interface::parse(const char *text, size_t length) {
  if (!text || length == 0) {
    QNTP_logger_log(logger_, QNTP_LOGGER_ERROR, "QNDNN", "File load error", "interface is NULL or size is 0", "");
    return false;
  }
  // From here the earlier description is gone, even if this parse fails. loaded_ drops at once, so
  // the early returns below also leave the object not loaded.
  clear();
  loaded_ = false;
  error_ = false;
  tags_.clear();
  // The parser takes its length as an int, so a longer text would not survive the cast below.
  if (length > static_cast<size_t>(INT_MAX)) {
    error_ = true;
    return false;
  }
  QNTP_tpxml *xml = QNTP_tpxml_new();
  if (!xml) {
    error_ = true;
    return false;
  }
  QNTP_tpxml_set_userdata(xml, this);
  QNTP_tpxml_set_element_handler(xml, on_start, on_end);
  // A parser failure does not return at once: the parser must still be deleted, and the tag check
  // below may add its own message.
  if (!QNTP_tpxml_parse(xml, text, static_cast<int>(length), 1)) error_ = true;
  QNTP_tpxml_delete(xml);
  // An "xml" element left open is tolerated.
  if (!(tags_.empty() || (tags_.size() == 1 && tags_[0] == kXml))) {
    QNTP_errout_write("ERROR: Interface::parse not all tags are closed\n", -1);
    error_ = true;
  }
  tags_.clear();
  current_ = nullptr;
  loaded_ = !error_;
  return !error_;
}

void Interface::start(const char *name, const char **attributes) {
  Tag tag = tag_of(name);
  switch (tag) {
    case kXml:
      tags_.push_back(kXml);
      return;
    case kInterface:
      tags_.push_back(kInterface);
      arch_ = 0;
      for (const char **a = attributes; a && a[0] && a[1]; a += 2) {
        if (same(a[0], "arch")) {
          for (int i = 0; i < 5; ++i)
            if (same(a[1], QNDNN_ARCHITECTURE_NAMES[i])) arch_ = i;
        } else if (same(a[0], "batch_size")) {
          batch_size_ = QNTP_atoi(a[1], -1);
        } else if (same(a[0], "rnn_hidden")) {
          rnn_hidden_ = QNTP_atoi(a[1], -1);
        } else if (same(a[0], "gluon")) {
          gluon_ = true;
        } else if (same(a[0], "history_length")) {
          int32_t h = QNTP_atoi(a[1], -1);
          if (h < 0) {
            QNTP_errout_write("ERROR: history length is less than 0\n", -1);
            error_ = true;
          } else {
            history_length_ = h;
          }
        } else {
          QNTP_errout_printf("ERROR: Unknown attribute in dnninterface xml '%s'\n", a[0]);
        }
      }
      return;
    case kInput:
    case kOutput: {
      // The tag is pushed before the checks, so the matching end finds its entry even when this
      // element is in error.
      tags_.push_back(tag);
      if (current_) {
        QNTP_errout_write(tag == kInput ? "ERROR: Interface::parse mismatch in opening input\n"
                                        : "ERROR: Interface::parse mismatch in opening output\n", -1);
        error_ = true;
      }
      auto symbol = std::make_unique<Symbol>(attributes);
      // The list owns the symbol and current_ borrows it. Growth of the list moves only the
      // unique_ptr, not the symbol, so the pointer stays valid while the element is open.
      current_ = symbol.get();
      (tag == kInput ? inputs_ : outputs_).push_back(std::move(symbol));
      return;
    }
    case kVar:
      tags_.push_back(kVar);
      // A variable outside an input or output has no symbol to join: the document is wrong.
      if (!current_ || !current_->add_var(attributes)) {
        QNTP_errout_write("ERROR: Interface::parse error adding variable\n", -1);
        error_ = true;
      }
      return;
    default:
      QNTP_errout_printf("ERROR: Interface::parse unknown tag: %s\n", name ? name : "");
      error_ = true;
      return;
  }
}

void Interface::end(const char *name) {
  Tag tag = tag_of(name);
  // -1 equals no Tag, so an end with nothing open is reported as a mismatch.
  int32_t open = -1;
  if (!tags_.empty()) {
    open = tags_.back();
    tags_.pop_back();
  }
  if (open != tag) {
    QNTP_errout_write("ERROR: Interface::parse mismatch in tags\n", -1);
    error_ = true;
  }
  if (tag == kInput || tag == kOutput) {
    if (!current_) {
      QNTP_errout_write("ERROR: Interface::parse mismatch in closing input / output\n", -1);
      error_ = true;
      return;
    }
    // The arrays can only be built here, once all variables of the element have been added.
    // Clearing current_ afterwards makes a later var outside any symbol an error.
    current_->finalise();
    current_ = nullptr;
  }
}

int32_t Interface::no_inputs() const { return loaded_ ? static_cast<int32_t>(inputs_.size()) : -1; }
int32_t Interface::no_outputs() const { return loaded_ ? static_cast<int32_t>(outputs_.size()) : -1; }

// The sign is tested before the cast, which would turn -1 into a huge index. Symbols left by a
// failed parse stay in the list but are out of reach, because loaded_ is false.
Symbol *Interface::input(int64_t index) const {
  if (!loaded_ || index < 0 || static_cast<uint64_t>(index) >= inputs_.size()) return nullptr;
  return inputs_[static_cast<size_t>(index)].get();
}

Symbol *Interface::output(int64_t index) const {
  if (!loaded_ || index < 0 || static_cast<uint64_t>(index) >= outputs_.size()) return nullptr;
  return outputs_[static_cast<size_t>(index)].get();
}

// The text belongs to the symbol, so the pointer is good only until the next clear or parse that
// deletes it.
const char *Interface::input_name(int64_t index) const {
  Symbol *s = input(index);
  return s ? s->name().c_str() : nullptr;
}

const char *Interface::output_name(int64_t index) const {
  Symbol *s = output(index);
  return s ? s->name().c_str() : nullptr;
}

void Interface::print(QNTP_dystr *out) const {
  if (!out) return;
  if (!loaded_) {
    append(out, "Not loaded");
    return;
  }
  append(out, std::string("DNN Architecture: ") + QNDNN_ARCHITECTURE_NAMES[arch_] + "\nTraining batch size: " +
                  std::to_string(batch_size_) + "\nInputs:\n");
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (i) append(out, "\n");
    inputs_[i]->print(out);
  }
  append(out, "Outputs:\n");
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (i) append(out, "\n");
    outputs_[i]->print(out);
  }
  append(out, "\n");
}

void Interface::printl(QNTP_dystr *out) const {
  if (!out) return;
  if (!loaded_) {
    append(out, "{\"Not loaded\"}");
    return;
  }
  append(out, std::string("{\"DNN Architecture\":\"") + QNDNN_ARCHITECTURE_NAMES[arch_] +
                  "\",\"Training batch size\":" + std::to_string(batch_size_) + ",\"Inputs\":[");
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (i) append(out, ",");
    inputs_[i]->printl(out);
  }
  append(out, "],\"Outputs\":[");
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (i) append(out, ",");
    outputs_[i]->printl(out);
  }
  append(out, "]}");
}

void Interface::dump() const {
  util::print_dump([this](QNTP_dystr *s) { print(s); });
}

}  // namespace qn::dnn
