// The interface description of a network: a small XML document that tells the outside world how
// to build the network's input vector and read its output vector.
//
//   <dnninterface arch="gru" batch_size="16" rnn_hidden="256" history_length="3" gluon="1">
//     <input name="in" shape="1,300"> <var idx="0" collection="phone" offset="0" scaling="1"/> ...
//     <output name="out" shape="1,187"> <var idx="0" log_applied="true" .../> ... </output>
//   </dnninterface>
//
// Element and attribute names compare without regard to ASCII case, and so do the "arch" values
// ("unknown", "feedforward", "RNN", "LSTM", "gru"; anything else is 0). A symbol's collections
// map feature-group names to positions in its variable list (document order, not idx values);
// its offsets and scalings undo the normalisation of the outputs and are null when all are 0 (1).
// Parse problems are "ERROR: Interface::parse ..." lines on the standard error stream and a false
// result with the interface not loaded; nothing throws. The flat handles QNDNN_Interface and
// QNDNN_Symbol are these objects.
#ifndef QN_DNN_DNN_INTERFACE_H
#define QN_DNN_DNN_INTERFACE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublevector.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"

namespace qn::dnn {

// "unknown", "feedforward", "RNN", "LSTM", "gru": architectures 0 to 4.
extern const char *const QNDNN_ARCHITECTURE_NAMES[5];

class Var {
 public:
  // From the attribute list key, value, ..., null of a "var" element.
  explicit Var(const char **attributes);
  bool isvalid() const { return idx >= 0; }

  int32_t idx = -1;
  std::string collection;
  double offset = 0.0;
  double scaling = 1.0;
  bool log_applied = false;
};

class Symbol {
 public:
  explicit Symbol(const char **attributes);
  ~Symbol();
  Symbol(const Symbol &) = delete;
  Symbol &operator=(const Symbol &) = delete;

  // False (the variable still kept) for an idx below 0 or missing.
  bool add_var(const char **attributes);
  // Builds the per-variable arrays and the collections; true.
  bool finalise();
  bool has_collection(const std::string &name) const;
  // The positions of the collection's variables, or null when it has none.
  QNTP_intarray *collection_varidx(const std::string &name) const;
  uint32_t no_collections() const { return static_cast<uint32_t>(collections_.size()); }

  const std::string &name() const { return name_; }
  QNTP_intarray *shape() const { return shape_; }
  uint32_t size() const { return size_; }
  bool error() const { return error_; }
  const std::vector<Var> &vars() const { return vars_; }
  QNTP_intarray *log_applied() const { return log_flags_; }
  QNTP_doublearray *offset() const { return offsets_; }
  QNTP_doublearray *scaling() const { return scalings_; }
  QNTP_doublevector *offset_vec() const { return offset_vec_; }
  QNTP_doublevector *scaling_vec() const { return scaling_vec_; }

  void print(QNTP_dystr *out) const;
  void printl(QNTP_dystr *out) const;

 private:
  void release_arrays();

  std::string name_;
  QNTP_intarray *shape_;
  uint32_t size_ = 1;
  bool error_ = false;
  std::vector<Var> vars_;
  QNTP_intarray *log_flags_ = nullptr;
  QNTP_doublearray *offsets_ = nullptr;
  QNTP_doublearray *scalings_ = nullptr;
  QNTP_doublevector *offset_vec_ = nullptr;
  QNTP_doublevector *scaling_vec_ = nullptr;
  std::map<std::string, QNTP_intarray *> collections_;
};

class Interface {
 public:
  Interface();
  ~Interface();
  Interface(const Interface &) = delete;
  Interface &operator=(const Interface &) = delete;

  // Parses a whole document of length bytes; true when loaded. Null text or length 0 logs
  // "interface is NULL or size is 0" and changes nothing.
  bool parse(const char *text, size_t length);
  // Architecture, batch size and hidden size back to 0, all symbols deleted; history length,
  // gluon and loaded keep their values.
  void clear();
  // The number of symbols, or -1 when not loaded.
  int32_t no_inputs() const;
  int32_t no_outputs() const;
  Symbol *input(int64_t index) const;
  Symbol *output(int64_t index) const;
  const char *input_name(int64_t index) const;
  const char *output_name(int64_t index) const;

  int32_t arch() const { return arch_; }
  int32_t batch_size() const { return batch_size_; }
  int32_t rnn_hidden() const { return rnn_hidden_; }
  int32_t history_length() const { return history_length_; }
  bool gluon() const { return gluon_; }
  bool loaded() const { return loaded_; }
  void set_logger(QNTP_logger *logger) { logger_ = logger; }

  void print(QNTP_dystr *out) const;
  void printl(QNTP_dystr *out) const;
  // The print text as a printed dump (the standard output); the flat QNDNN_Interface_printf.
  void dump() const;

 private:
  static int on_start(void *user, const char *name, const char **attributes);
  static int on_end(void *user, const char *name);
  void start(const char *name, const char **attributes);
  void end(const char *name);

  bool loaded_ = false;
  int32_t arch_ = 0;
  int32_t batch_size_ = 0;
  int32_t rnn_hidden_ = 0;
  int32_t history_length_ = 0;
  bool gluon_ = false;
  std::vector<std::unique_ptr<Symbol>> inputs_;
  std::vector<std::unique_ptr<Symbol>> outputs_;
  QNTP_logger *logger_ = nullptr;
  bool error_ = false;
  std::vector<int32_t> tags_;
  Symbol *current_ = nullptr;
};

}  // namespace qn::dnn

#endif
