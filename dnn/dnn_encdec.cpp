/*
 * Runs an encoder network over a sequence, then a decoder network that emits tokens until its stop
 * token or a length limit, with one context tensor carrying the state between them. The model half
 * loads both networks and the attention from JSON. The executor half steps them, and relay
 * callbacks copy the encoder's or decoder's state into the context. A reset has to come before
 * each new sequence, since the stop flag and the context persist. The second part plans the same
 * networks as flat operations on rows of floats, so that convert_all can step several words at
 * once with shared matrix products.
 */
#include "dnn/dnn_encdec.h"

#include <cjson/cJSON.h>

#include "dnn/dnn_layer.h"
#include "dnn/dnn_state.h"
#include "dnn/dnn_util.h"
#include "dnn/qndnn_activation.h"
#include "dnn/qndnn_kernels.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qn::dnn {

namespace {

const cJSON *member(const cJSON *object, const char *key) {
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

// A key that is absent gives a null item, which cJSON_IsNumber refuses, so a description without a
// version fails to load just as one with version 2 does. The string "1" is refused too.
bool is_one(const cJSON *v) { return cJSON_IsNumber(v) && v->valuedouble == 1.0; }

}  // namespace

AttentionExec::~AttentionExec() = default;

namespace att {

Seq2Seq::Seq2Seq(uint64_t encoder_state, uint64_t decoder_state, uint64_t decoder_input) {
  // One tensor takes the copies of the encoder state and of the decoder state, and its content is
  // what the decoder is fed, so the three sizes have to agree.
  if (encoder_state != decoder_state || encoder_state != decoder_input)
    throw std::invalid_argument("all tensor sizes must be the same");
  if (encoder_state == 0) throw std::invalid_argument("tensor size must be larger than zero");
  // Allocated after the checks, so that a throw above leaves nothing to free: the destructor does
  // not run for an object whose constructor threw.
  context_ = QNDNN_tensor_new(encoder_state, 0, nullptr, 0);
  if (!context_) throw std::runtime_error("could not allocate the context tensor");
}

Seq2Seq::~Seq2Seq() { QNDNN_tensor_delete(context_); }

// Overwrites the context on every call, so after the encoder's last step it holds the state of
// that step alone.
bool Seq2Seq::process_encoder_output(const QNDNN_tensor *tensor) {
  if (!context_) return false;
  QNDNN_tensor_copy(tensor, context_);
  return true;
}

// Replaces the context with the decoder's own state, which makes the next decoder step start from
// what the previous one left.
bool Seq2Seq::process_decoder_output(const QNDNN_tensor *tensor) {
  if (!context_) return false;
  QNDNN_tensor_copy(tensor, context_);
  return true;
}

// A decode that follows with no encoder step starts from a context of zeros. convert_all gives the
// same zeros to a word without symbols.
void Seq2Seq::reset_state() { QNDNN_tensor_fill(context_, 0.0f); }

}  // namespace att

AttenionSpec::AttenionSpec(std::string type, uint64_t encoder_state, uint64_t decoder_state,
                           uint64_t decoder_input)
    : type_(std::move(type)),
      encoder_state_size_(encoder_state),
      decoder_state_size_(decoder_state),
      decoder_input_size_(decoder_input) {}

// Reads the names of the two state tensors but no sizes: those are known once the networks are
// loaded and come in through change_sizes(). An unknown type still loads here and shows up as a
// null executor later.
bool AttenionSpec::load_json(const cJSON *object) {
  if (!cJSON_IsObject(object) || !is_one(member(object, "version"))) return false;
  const cJSON *type = member(object, "type");
  const cJSON *enc = member(object, "encoder_state");
  const cJSON *dec = member(object, "decoder_state");
  if (!cJSON_IsString(type) || !cJSON_IsString(enc) || !cJSON_IsString(dec)) return false;
  type_ = type->valuestring;
  encoder_state_ = enc->valuestring;
  decoder_state_ = dec->valuestring;
  return true;
}

// The caller owns the result. Null means a type other than seq2seq; sizes that differ or are zero
// make the constructor throw instead, so a model can load and still fail here.
AttentionExec *AttenionSpec::new_executor() const {
  if (type_ != "seq2seq") return nullptr;
  return new att::Seq2Seq(encoder_state_size_, decoder_state_size_, decoder_input_size_);
}

void AttenionSpec::change_sizes(uint64_t encoder_state, uint64_t decoder_state, uint64_t decoder_input) {
  encoder_state_size_ = encoder_state;
  decoder_state_size_ = decoder_state;
  decoder_input_size_ = decoder_input;
}

// ---- the model -------------------------------------------------------------------------------

EncoderDecoder::EncoderDecoder() : encoder_(std::make_unique<Net>()), decoder_(std::make_unique<VariableOutLenNet>()) {}

EncoderDecoder::~EncoderDecoder() = default;

bool EncoderDecoder::load_json(const char *text) { return text ? load_json(text, std::strlen(text)) : false; }

bool EncoderDecoder::load_json(const char *text, size_t length) {
  return util::with_json(text, length, [this](const cJSON *root) { return load_json(root); });
}

bool EncoderDecoder::load_json(const cJSON *object) {
  if (!cJSON_IsObject(object) || !is_one(member(object, "version"))) return false;
  const cJSON *enc = member(object, "encoder");
  const cJSON *dec = member(object, "decoder");
  const cJSON *att = member(object, "attention");
  const cJSON *max = member(object, "max_length");
  if (!cJSON_IsObject(enc) || !cJSON_IsObject(dec) || !cJSON_IsObject(att) || !cJSON_IsNumber(max) ||
      !(max->valuedouble >= 0.0))
    return false;
  // The range is tested on the double, before the cast below drops the fraction: 0.5 is refused,
  // while 12.7, if within the limit, is kept as 12.
  if (max->valuedouble < 1.0 || max->valuedouble > static_cast<double>(kMaxDecodeSteps)) return false;
  // Everything is built aside and kept only when all of it loaded.
  auto encoder = std::make_unique<Net>();
  auto decoder = std::make_unique<VariableOutLenNet>();
  AttenionSpec attention;
  if (!encoder->load_json(enc) || !decoder->load_json(dec) || !attention.load_json(att)) return false;
  // The sizes come from the networks just loaded, so this has to follow their load_json and
  // precede the moves, which empty the local pointers.
  attention.change_sizes(encoder->tensor_size(attention.encoder_state()),
                         decoder->tensor_size(attention.decoder_state()),
                         decoder->tensor_size(decoder->input_tensor()));
  encoder_ = std::move(encoder);
  decoder_ = std::move(decoder);
  attention_ = attention;
  max_length_ = static_cast<uint64_t>(max->valuedouble);
  return true;
}

// The parameter loaders act on the networks now held. A later successful load_json puts new
// networks in their place, so parameters are loaded after the JSON.
bool EncoderDecoder::load_encoder_parameters_lookup(const QNTP_str2doublearray *table) {
  return encoder_->load_parameters_lookup(table);
}

bool EncoderDecoder::load_encoder_initial_conditions_lookup(const QNTP_str2doublearray *table) {
  return encoder_->load_initial_conditions_lookup(table);
}

bool EncoderDecoder::load_decoder_parameters_lookup(const QNTP_str2doublearray *table) {
  return decoder_->load_parameters_lookup(table);
}

bool EncoderDecoder::load_decoder_initial_conditions_lookup(const QNTP_str2doublearray *table) {
  return decoder_->load_initial_conditions_lookup(table);
}

bool EncoderDecoder::load_encoder_parameters_f32(std::shared_ptr<const QNDNN_f32table> table) {
  return encoder_->load_parameters_f32(std::move(table));
}

bool EncoderDecoder::load_decoder_parameters_f32(std::shared_ptr<const QNDNN_f32table> table) {
  return decoder_->load_parameters_f32(std::move(table));
}

// The caller owns the executor. Its side-by-side plan keeps plain pointers into the model's
// parameters, so the model and its loaded parameters must stay in place while the executor is
// used.
EncoderDecoderExec *EncoderDecoder::new_executor() const { return new EncoderDecoderExec(this); }

// ---- the executor ----------------------------------------------------------------------------

EncoderDecoderExec::EncoderDecoderExec(const EncoderDecoder *model) {
  if (!model) throw std::invalid_argument("no model");
  // Each part is owned as soon as it exists, so a failure on the way frees what was made.
  encoder_.reset(model->encoder().new_executor());
  // The base pointer is cast without a check at run time, which relies on a VariableOutLenNet
  // making a VariableOutLenExecutor.
  decoder_.reset(static_cast<VariableOutLenExecutor *>(model->decoder().new_executor()));
  attention_.reset(model->attention().new_executor());
  if (!encoder_ || !decoder_ || !attention_) throw std::runtime_error("could not make all sub-executors");
  // The sub-executors keep this object's address as their user pointer, so the object must stay
  // where it is while they can call back.
  encoder_->set_callback(encoder_relay, this);
  decoder_->set_callback(decoder_relay, this);
  decoder_->set_stop_callback(decoder_stop_relay, this);
  // Looked up once by name; the relays read these tensors at every callback.
  encoder_state_ = encoder_->state()->get_tensor(model->attention().encoder_state());
  decoder_state_ = decoder_->state()->get_tensor(model->attention().decoder_state());
  max_length_ = model->max_length();
  // Comes last because it needs the sub-executors and both state tensors, and it resets the
  // sub-executors while taking their initial state.
  plan_side_by_side(model);
}


// The context is updated before the user's callback runs, and whether or not one is set.
void EncoderDecoderExec::encoder_relay(State *state, void *self) {
  auto *e = static_cast<EncoderDecoderExec *>(self);
  e->attention_->process_encoder_output(e->encoder_state_);
  if (e->user_encoder_) e->user_encoder_(state, e->user_encoder_ptr_);
}

// Once the stop flag is set the user's callback is skipped, so the step that ended the word is not
// reported as a token. The context is still updated.
void EncoderDecoderExec::decoder_relay(State *state, void *self) {
  auto *e = static_cast<EncoderDecoderExec *>(self);
  e->attention_->process_decoder_output(e->decoder_state_);
  if (!e->stopped_ && e->user_decoder_) e->user_decoder_(state, e->user_decoder_ptr_);
}

// Only sets the flag; the loop in decode() tests it after the step returns.
void EncoderDecoderExec::decoder_stop_relay(void *self) {
  auto *e = static_cast<EncoderDecoderExec *>(self);
  e->stopped_ = true;
  if (e->user_stop_) e->user_stop_(e->user_stop_ptr_);
}

void EncoderDecoderExec::set_encoder_callback(QNDNN_NetExecutor_callback callback, void *user) {
  user_encoder_ = callback;
  user_encoder_ptr_ = user;
}

void EncoderDecoderExec::set_decoder_callback(QNDNN_NetExecutor_callback callback, void *user) {
  user_decoder_ = callback;
  user_decoder_ptr_ = user;
}

void EncoderDecoderExec::set_decoder_stop_callback(QNDNN_NetExecutor_stop_callback callback, void *user) {
  user_stop_ = callback;
  user_stop_ptr_ = user;
}

// The only place that clears stopped_. A decode() entered with the flag still set would leave its
// loop after one step with no token.
void EncoderDecoderExec::reset() {
  counter_ = 0;
  stopped_ = false;
  encoder_->reset();
  decoder_->reset();
  attention_->reset_state();
}

// True means the decoder stopped by itself, false that the limit was reached; the tokens gathered
// are kept either way. With max_length_ 3, the tokens 5, 7 and a stop give {5, 7}, counter 2 and
// true. Three tokens without a stop give counter 3 and false, and no fourth step looks for the
// stop.
bool EncoderDecoderExec::decode(QNTP_intarray *output) {
  if (output) QNTP_intarray_clear(output);
  counter_ = 0;
  while (counter_ < max_length_) {
    decoder_->step_forward(attention_->next_decoder_input());
    // Tested before the token is added, so the stop token does not get into the output.
    if (stopped_) break;
    if (output) QNTP_intarray_add(output, decoder_->current_token());
    ++counter_;
  }
  return counter_ < max_length_;
}

// False can mean a null input, a failed encoder step or a decode that ran to the limit. In the
// first two cases the output is left as it was, because decode() is what clears it. An empty input
// is valid and decodes from the zero context.
bool EncoderDecoderExec::convert(const QNTP_intarray *input, QNTP_intarray *output) {
  reset();
  if (!input) return false;
  // Each symbol is one float; an encoder whose input holds more takes it as the first of them
  // (the tensor step copies the smaller of the two sizes, the rest of the input as it was).
  float value = 0.0f;
  // The tensor points at value, so assigning value in the loop is enough to change what the
  // encoder reads.
  QNDNN_tensor one{&value, 1, 0, 0, 0};
  for (uint32_t i = 0; i < QNTP_intarray_sz(input); ++i) {
    value = static_cast<float>(QNTP_intarray_idx(input, i));
    if (!encoder_->step_forward(&one, nullptr)) return false;
  }
  return decode(output);
}

// Decodes without an output array: the tokens reach the caller through the decoder callback alone.
bool EncoderDecoderExec::forward(const QNTP_doublematrix *input) {
  if (!encoder_->forward(input, nullptr)) return false;
  if (max_length_ == 0) return false;
  return decode(nullptr);
}

// A null input marks the end of the sequence and starts the decode. So the result tells of one
// encoder step for a real input, and of whether the decoder stopped for a null one.
bool EncoderDecoderExec::step_forward(const QNTP_doublearray *input) {
  if (!input) return decode(nullptr);
  return encoder_->step_forward(input, nullptr);
}

bool EncoderDecoderExec::step_forward(const QNDNN_tensor *input) {
  if (!input) return decode(nullptr);
  return encoder_->step_forward(input, nullptr);
}

bool EncoderDecoderExec::step_forwardptr(const double *input) {
  if (!input) return decode(nullptr);
  return encoder_->step_forwardptr(input, nullptr);
}

}  // namespace qn::dnn

// ---- several words side by side ----------------------------------------------------------------

namespace qn::dnn {

namespace {

// plan_net picks one of these from a layer's type and run_batch has a case for each, so a new kind
// needs both.
enum class OpKind { Embedding, Gru, Copy, Concat, Dense, Argmax };

// One layer as offsets into a row (a copy of the executor's state block) and its parameters.
struct Op {
  OpKind kind = OpKind::Copy;
  // Offsets and sizes count floats, not bytes. mem is set for a recurrent layer only.
  uint64_t in = 0, in_n = 0, out = 0, out_n = 0, mem = 0;
  std::vector<std::pair<uint64_t, uint64_t>> parts;  // concat: offset and size of each input
  // Borrowed from the model's parameters: w is the embedding table or the input weights, wh the
  // recurrent weights, b the biases.
  const float *w = nullptr, *wh = nullptr, *b = nullptr;
  uint64_t vocabulary = 0;
  // An activation of 0 means that none is applied.
  int32_t activation = 0, recurrent_activation = QNDNN_ACTIVATION_SIGMOID;
  // after applies the reset gate to the recurrent product instead of to the state before it;
  // accumulate adds the embedding to the output instead of replacing it.
  bool after = false, accumulate = false;
};

// h = (1 - z) x n + h x z, as the recurrent layer updates its state.
inline float gru_update(float z, float n, float h) {
  // A gate near 1 keeps the old state. With z = 0.25, n = 2 and h = 4 this gives 0.75 * 2 + 4 *
  // 0.25 = 2.5.
  float a = (1.0f - z) * n;
  float b = h * z;
  return a + b;
}

void move_floats(float *dst, const float *src, uint64_t n) {
  // Source and destination can overlap when two tensors share part of a row, hence memmove and not
  // memcpy.
  std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

}  // namespace

// The plan of one network and the memory it runs on. Word q owns the floats from q * total up to
// (q + 1) * total of rows.
struct EncoderDecoderExec::BatchNet {
  std::vector<Op> ops;
  uint64_t total = 0;           // floats of one row
  std::vector<float> initial;   // a row as the executor's reset leaves its state
  uint64_t input = 0, input_n = 0;
  std::vector<float> rows;      // the rows of the words in the batch
};

struct EncoderDecoderExec::Batch {
  BatchNet encoder, decoder;
  // Offsets into a row of the encoder or of the decoder, except context_n, which is the number of
  // floats handed from one to the other.
  uint64_t encoder_state = 0, decoder_state = 0, context_n = 0, token = 0;
  int32_t stop_token = 0;
  // Scratch of the products, grown to the largest batch met and kept.
  std::vector<float> x, h, a, c, d;
};

namespace {

// The plan of one network, or false when a layer is of a kind or has a property the side-by-side
// steps do not cover. The layers are read as their description was loaded.
bool plan_net(const Net &net, const State &state, std::vector<Op> *ops) {
  const auto &specs = net.loader().layers();
  const auto &layers = net.layers();
  // Description and built layer are paired by index, so the counts must match here, and name and
  // type are compared for each pair below.
  if (specs.size() != layers.size()) return false;
  auto tensor = [&](const std::string &name, uint64_t *offset, uint64_t *size) {
    QNDNN_tensor *t = state.get_tensor(name);
    if (!t) return false;
    *offset = state.tensor_offset(name);
    *size = t->size;
    return true;
  };
  auto param = [&](const std::string &name, const float **data, uint64_t *size) {
    QNDNN_tensor *t = net.get_parameter(name);
    if (!t || !t->data) return false;
    *data = t->data;
    *size = t->size;
    return true;
  };
  for (size_t k = 0; k < specs.size(); ++k) {
    const LayerSpec &spec = specs[k];
    if (!layers[k] || layers[k]->name() != spec.name || layers[k]->type() != spec.type) return false;
    std::vector<std::string> allowed;
    Op op;
    const auto &p = spec.properties;
    auto text = [&](const char *key) -> std::string {
      auto it = p.find(key);
      return it == p.end() ? std::string() : it->second.text;
    };
    auto has = [&](const char *key) { return p.count(key) != 0; };
    // An absent property leaves the field's default and is fine; one that is present but gives
    // code 0 refuses the whole plan.
    auto activation = [&](const char *key, int32_t *field) {
      if (!has(key)) return true;
      int32_t code = spec_activation(p.at(key));
      if (code == 0) return false;
      *field = code;
      return true;
    };
    if (spec.type == "embedding") {
      op.kind = OpKind::Embedding;
      allowed = {"input", "weights", "output", "accumulate"};
      uint64_t wn = 0;
      if (!tensor(text("input"), &op.in, &op.in_n) || !tensor(text("output"), &op.out, &op.out_n) ||
          !param(text("weights"), &op.w, &wn) || op.in_n == 0 || op.out_n == 0)
        return false;
      // Whole rows of the table: 1000 weights with an output of 64 give 15 rows, and the last 40
      // floats are not reached.
      op.vocabulary = wn / op.out_n;
      if (op.vocabulary == 0) return false;
      op.accumulate = has("accumulate") && spec_flag(p.at("accumulate"));
    } else if (spec.type == "gru") {
      op.kind = OpKind::Gru;
      allowed = {"input", "output", "input_weights", "recurrent_weights", "biases", "working_mem",
                 "reset_after", "activation", "recurrent_activation"};
      uint64_t mem_n = 0, wx_n = 0, wh_n = 0, b_n = 0;
      if (!tensor(text("input"), &op.in, &op.in_n) || !tensor(text("output"), &op.out, &op.out_n) ||
          !tensor(text("working_mem"), &op.mem, &mem_n) || !param(text("input_weights"), &op.w, &wx_n) ||
          !param(text("recurrent_weights"), &op.wh, &wh_n) || !param(text("biases"), &op.b, &b_n))
        return false;
      op.after = has("reset_after") && spec_flag(p.at("reset_after"));
      const uint64_t hs = op.out_n;
      // The weights hold three blocks per column: update gate, reset gate, candidate. With hs = 4
      // and 10 inputs that is 120 input weights, 48 recurrent weights, at least 12 biases (24 with
      // reset_after) and 24 floats of working memory. run_batch indexes by these sizes without
      // further checks.
      if (hs == 0 || op.in_n == 0 || mem_n < 6 * hs || wx_n != 3 * hs * op.in_n || wh_n != 3 * hs * hs ||
          b_n < (op.after ? 6 : 3) * hs)
        return false;
      if (!activation("activation", &op.activation) ||
          !activation("recurrent_activation", &op.recurrent_activation))
        return false;
    } else if (spec.type == "copy") {
      op.kind = OpKind::Copy;
      allowed = {"input", "output"};
      if (!tensor(text("input"), &op.in, &op.in_n) || !tensor(text("output"), &op.out, &op.out_n)) return false;
    } else if (spec.type == "concat") {
      op.kind = OpKind::Concat;
      allowed = {"input", "output"};
      if (!has("input") || !tensor(text("output"), &op.out, &op.out_n)) return false;
      for (const std::string &name : spec_names(p.at("input"))) {
        uint64_t o = 0, n = 0;
        if (!tensor(name, &o, &n)) return false;
        op.parts.emplace_back(o, n);
      }
    } else if (spec.type == "dense") {
      op.kind = OpKind::Dense;
      allowed = {"input", "output", "weights", "biases", "activation"};
      uint64_t wn = 0, bn = 0;
      if (!tensor(text("input"), &op.in, &op.in_n) || !tensor(text("output"), &op.out, &op.out_n) ||
          !param(text("weights"), &op.w, &wn) || !param(text("biases"), &op.b, &bn))
        return false;
      // The dense product reads exactly these sizes, so a table that is longer or shorter refuses
      // the plan.
      if (op.in_n == 0 || op.out_n == 0 || wn != op.in_n * op.out_n || bn != op.out_n) return false;
      if (!activation("activation", &op.activation)) return false;
    } else if (spec.type == "argmax") {
      op.kind = OpKind::Argmax;
      allowed = {"input", "output", "activation"};
      // The output needs room for one float, the index. An empty input is allowed, and run_batch
      // then leaves the output as it was.
      if (!tensor(text("input"), &op.in, &op.in_n) || !tensor(text("output"), &op.out, &op.out_n) ||
          op.out_n == 0)
        return false;
      if (!activation("activation", &op.activation)) return false;
    } else {
      return false;
    }
    // A property the steps do not know might change the result, so it refuses the plan and the
    // words go through the layers themselves.
    for (const auto &kv : p)
      if (std::find(allowed.begin(), allowed.end(), kv.first) == allowed.end()) return false;
    ops->push_back(std::move(op));
  }
  return true;
}

bool plan_rows(const Net &net, Executor &exec, std::vector<Op> *ops, uint64_t *total, std::vector<float> *initial,
               uint64_t *input, uint64_t *input_n) {
  State *state = exec.state();
  // The offsets are only of use when the state lies in one block of memory, which a row then
  // copies whole.
  if (!state || !state->global_memory() || !plan_net(net, *state, ops)) return false;
  QNDNN_tensor *in = state->get_tensor(net.input_tensor());
  if (!in) return false;
  *input = state->tensor_offset(net.input_tensor());
  *input_n = in->size;
  // The reset comes before the copy, so that the row holds the starting state and not what an
  // earlier step left.
  exec.reset();
  *total = state->total();
  const float *g = state->global_memory()->data;
  initial->assign(g, g + *total);
  return true;
}

}  // namespace

// True tells that a plan exists. convert_all still goes word by word while a user callback is set.
bool EncoderDecoderExec::runs_side_by_side() const { return batch_ != nullptr; }

void EncoderDecoderExec::plan_side_by_side(const EncoderDecoder *model) {
  // A model the side-by-side steps do not cover keeps no plan: its words go one by one.
  auto b = std::make_unique<Batch>();
  if (!encoder_state_ || !decoder_state_ || !decoder_->state()) return;
  if (!plan_rows(model->encoder(), *encoder_, &b->encoder.ops, &b->encoder.total, &b->encoder.initial,
                 &b->encoder.input, &b->encoder.input_n) ||
      !plan_rows(model->decoder(), *decoder_, &b->decoder.ops, &b->decoder.total, &b->decoder.initial,
                 &b->decoder.input, &b->decoder.input_n))
    return;
  State &es = *encoder_->state(), &ds = *decoder_->state();
  const VariableOutLenNet &dnet = model->decoder();
  QNDNN_tensor *token = ds.get_tensor(dnet.token_tensor());
  b->context_n = encoder_state_->size;
  // convert_all copies context_n floats out of the decoder's state and into its input, so both
  // must have exactly that size, and the token tensor must have a float to read.
  if (!token || token->size == 0 || decoder_state_->size != b->context_n || b->decoder.input_n != b->context_n)
    return;
  b->encoder_state = es.tensor_offset(model->attention().encoder_state());
  b->decoder_state = ds.tensor_offset(model->attention().decoder_state());
  b->token = ds.tensor_offset(dnet.token_tensor());
  b->stop_token = dnet.stop_token();
  // Set only here, so each early return above leaves batch_ null.
  batch_ = std::move(b);
}

// Steps the network once for the listed words and leaves the other rows untouched. A word's place
// in the list and its row differ: for the list {0, 2} and a total of 100, q = 1 means the row at
// float 200 but the second slot of the packed scratch.
void EncoderDecoderExec::run_batch(BatchNet &net, const std::vector<uint32_t> &rows) {
  Batch &b = *batch_;
  const uint64_t k = rows.size(), total = net.total;
  float *S = net.rows.data();
  auto row = [&](uint64_t q) { return S + static_cast<uint64_t>(rows[q]) * total; };
  // The scratch keeps old values, so each operation fills what it reads. Growing can move the
  // data, so a pointer taken earlier from the same vector is no longer good.
  auto grow = [](std::vector<float> &v, uint64_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
  };
  for (const Op &op : net.ops) {
    switch (op.kind) {
      case OpKind::Embedding:
        for (uint64_t q = 0; q < k; ++q) {
          float *r = row(q);
          // NaN and values past the 32-bit range truncate to the most negative integer: row 0.
          int64_t index = util::trunc_i32(r[op.in]);
          if (index < 0) index = 0;
          // Indices past the table take its last row: 50 in a vocabulary of 40 reads row 39.
          if (static_cast<uint64_t>(index) >= op.vocabulary) index = static_cast<int64_t>(op.vocabulary - 1);
          const float *e = op.w + static_cast<uint64_t>(index) * op.out_n;
          float *out = r + op.out;
          if (op.accumulate)
            for (uint64_t i = 0; i < op.out_n; ++i) out[i] = out[i] + e[i];
          else
            move_floats(out, e, op.out_n);
        }
        break;
      case OpKind::Copy:
        if (op.in != op.out)
          for (uint64_t q = 0; q < k; ++q)
            move_floats(row(q) + op.out, row(q) + op.in, std::min(op.in_n, op.out_n));
        break;
      case OpKind::Concat:
        for (uint64_t q = 0; q < k; ++q) {
          float *r = row(q);
          uint64_t offset = 0;
          for (const auto &part : op.parts) {
            // Parts already in place are skipped and the last is cut to fit: for an output of 6
            // and two parts of 4, the first gives 4 floats and the second 2. The offset then
            // stands at 8, so later parts copy nothing.
            if (offset < op.out_n && part.first != op.out + offset)
              move_floats(r + op.out + offset, r + part.first, std::min(part.second, op.out_n - offset));
            offset += part.second;
          }
        }
        break;
      case OpKind::Dense: {
        // Inputs are packed one after another and a starts as the biases, because the kernel adds
        // the product to what a holds.
        float *x = grow(b.x, k * op.in_n), *a = grow(b.a, k * op.out_n);
        for (uint64_t q = 0; q < k; ++q) {
          move_floats(x + q * op.in_n, row(q) + op.in, op.in_n);
          move_floats(a + q * op.out_n, op.b, op.out_n);
        }
        QNDNN_kernel_matmat_few_acc(a, op.w, op.out_n, x, op.in_n, op.out_n, k);
        for (uint64_t q = 0; q < k; ++q) {
          float *o = a + q * op.out_n;
          if (op.activation) QNDNN_activation(op.activation, o, o, op.out_n);
          move_floats(row(q) + op.out, o, op.out_n);
        }
        break;
      }
      case OpKind::Argmax:
        for (uint64_t q = 0; q < k; ++q) {
          float *r = row(q), *in = r + op.in;
          // Done in place, so the input tensor in the row holds the activated values afterwards.
          if (op.activation) QNDNN_activation(op.activation, in, in, op.in_n);
          if (op.in_n == 0) continue;
          // Only a strictly greater value takes over, so the first of equals wins: {1, 3, 3} gives
          // 1. A NaN in first place is never beaten and gives 0.
          float best = in[0];
          uint64_t index = 0;
          for (uint64_t i = 1; i < op.in_n; ++i)
            if (in[i] > best) {
              index = i;
              best = in[i];
            }
          r[op.out] = static_cast<float>(index);
        }
        break;
      case OpKind::Gru: {
        // The recurrent layer's step for every row: the same sums in the same order, only the
        // products over all rows at once.
        const uint64_t hs = op.out_n, stride = 3 * hs, ni = op.in_n;
        // With the reset after the product, all three blocks can use the state as it is. Otherwise
        // only the two gates can, and the candidate waits for the reset gate: 12 or 8 floats for
        // hs = 4.
        const uint64_t rec = op.after ? stride : 2 * hs;
        float *x = grow(b.x, k * ni), *h = grow(b.h, k * hs), *a = grow(b.a, k * stride), *c = grow(b.c, k * rec);
        for (uint64_t q = 0; q < k; ++q) {
          move_floats(x + q * ni, row(q) + op.in, ni);
          move_floats(h + q * hs, row(q) + op.out, hs);
          move_floats(a + q * stride, op.b, stride);
          // The second set of biases belongs to the recurrent product and exists only in this
          // form; without it the sums start at zero.
          if (op.after)
            move_floats(c + q * rec, op.b + stride, stride);
          else
            std::memset(c + q * rec, 0, static_cast<size_t>(rec) * sizeof(float));
        }
        QNDNN_kernel_matmat_few_acc(a, op.w, stride, x, ni, stride, k);
        // The columns stay 3 * hs apart even when only the first rec values of each are used.
        QNDNN_kernel_matmat_few_acc(c, op.wh, stride, h, hs, rec, k);
        for (uint64_t q = 0; q < k; ++q) {
          // s3 becomes the update gate and s4 the reset gate, each the sum of its input part and
          // its recurrent part, activated.
          float *s0 = a + q * stride, *s1 = s0 + hs, *s3 = c + q * rec, *s4 = s3 + hs;
          for (uint64_t j = 0; j < hs; ++j) s3[j] = s0[j] + s3[j];
          for (uint64_t j = 0; j < hs; ++j) s4[j] = s1[j] + s4[j];
          QNDNN_activation(op.recurrent_activation, s3, s3, hs);
          QNDNN_activation(op.recurrent_activation, s4, s4, hs);
        }
        float *s5all = nullptr;
        if (!op.after) {
          // The reset gate applies to the state before the candidate's product.
          float *rh = grow(b.x, k * hs);
          // b.x is taken over for the gated states, which is fine only because the product with
          // the inputs is already done.
          s5all = grow(b.d, k * hs);
          for (uint64_t q = 0; q < k; ++q) {
            const float *hq = h + q * hs, *s4 = c + q * rec + hs;
            float *o = rh + q * hs;
            for (uint64_t j = 0; j < hs; ++j) o[j] = hq[j] * s4[j];
          }
          std::memset(s5all, 0, static_cast<size_t>(k * hs) * sizeof(float));
          // Starting 2 * hs into the weights picks the candidate block of each column.
          QNDNN_kernel_matmat_few_acc(s5all, op.wh + 2 * hs, stride, rh, hs, hs, k);
        }
        for (uint64_t q = 0; q < k; ++q) {
          float *s0 = a + q * stride, *s2 = s0 + 2 * hs, *s3 = c + q * rec, *s4 = s3 + hs;
          float *s5 = op.after ? s3 + 2 * hs : s5all + q * hs;
          const float *hq = h + q * hs;
          float *r = row(q), *out = r + op.out, *mem = r + op.mem;
          // In the first form the gate scales the recurrent product here. In the other, s5 already
          // comes from the gated state, and s4 is turned into that gated state for the working
          // memory.
          if (op.after)
            for (uint64_t j = 0; j < hs; ++j) s5[j] = s4[j] * s5[j];
          else
            for (uint64_t j = 0; j < hs; ++j) s4[j] = hq[j] * s4[j];
          for (uint64_t j = 0; j < hs; ++j) s5[j] = s2[j] + s5[j];
          if (op.activation) QNDNN_activation(op.activation, s5, s5, hs);
          // The working memory as the one-row step leaves it.
          move_floats(mem, s0, stride);
          // The layout is s0, s1, s2, then s3, s4, then s5: for hs = 4 these copies start at 0, 12
          // and 20. s5 is copied apart because it lies next to s4 only with reset_after.
          move_floats(mem + stride, s3, 2 * hs);
          move_floats(mem + stride + 2 * hs, s5, hs);
          // Uses the packed copy of the old state, as out is the state being replaced.
          for (uint64_t j = 0; j < hs; ++j) out[j] = gru_update(s3[j], s5[j], hq[j]);
        }
        break;
      }
    }
  }
}

// ended[q] gets what convert() would return for word q; the function itself returns false only for
// a null argument. The outputs must be distinct arrays, since the words add tokens in turns, and
// none may also be an input, since they are cleared before the inputs are read.
bool EncoderDecoderExec::convert_all(const QNTP_intarray *const *inputs, QNTP_intarray *const *outputs,
                                     bool *ended, uint64_t count) {
  if (!inputs || !outputs || !ended) return false;
  for (uint64_t q = 0; q < count; ++q)
    if (!inputs[q] || !outputs[q]) return false;
  // User callbacks are called from the relays of the sub-executors, which the batch does not step,
  // so one that is set sends the words through convert().
  if (!batch_ || user_encoder_ || user_decoder_ || user_stop_) {
    for (uint64_t q = 0; q < count; ++q) ended[q] = convert(inputs[q], outputs[q]);
    // Leaves the executor freshly reset, as the batch path does too.
    reset();
    return true;
  }
  reset();
  Batch &b = *batch_;
  for (uint64_t q = 0; q < count; ++q) QNTP_intarray_clear(outputs[q]);
  if (count == 0) return true;
  // The encoder: word q steps while it has symbols left.
  BatchNet &enc = b.encoder;
  enc.rows.resize(count * enc.total);
  for (uint64_t q = 0; q < count; ++q)
    std::memcpy(enc.rows.data() + q * enc.total, enc.initial.data(), enc.total * sizeof(float));
  std::vector<uint32_t> active;
  active.reserve(count);
  // Inputs of 3, 1 and 2 symbols run as {0, 1, 2}, {0, 2}, {0}. A word that has run out is not
  // stepped again, so its row keeps the state of its last symbol.
  for (uint32_t t = 0;; ++t) {
    active.clear();
    for (uint64_t q = 0; q < count; ++q)
      if (QNTP_intarray_sz(inputs[q]) > t) active.push_back(static_cast<uint32_t>(q));
    if (active.empty()) break;
    // The symbol goes into the first float of the input, as in convert(); the step itself leaves
    // any others to what the row holds.
    for (uint32_t q : active)
      if (enc.input_n) enc.rows[q * enc.total + enc.input] = static_cast<float>(QNTP_intarray_idx(inputs[q], t));
    run_batch(enc, active);
  }
  // The context each word's decoder starts from: its encoder's last state, nothing for a word
  // without symbols (the attention's reset).
  const uint64_t cn = b.context_n;
  std::vector<float> context(count * cn, 0.0f);
  for (uint64_t q = 0; q < count; ++q)
    if (QNTP_intarray_sz(inputs[q]) > 0)
      std::memcpy(context.data() + q * cn, enc.rows.data() + q * enc.total + b.encoder_state, cn * sizeof(float));
  // The decoder: word q steps until its stop token or max_length symbols.
  BatchNet &dec = b.decoder;
  dec.rows.resize(count * dec.total);
  for (uint64_t q = 0; q < count; ++q)
    std::memcpy(dec.rows.data() + q * dec.total, dec.initial.data(), dec.total * sizeof(float));
  std::vector<uint64_t> steps(count, 0);
  active.clear();
  for (uint64_t q = 0; q < count; ++q) {
    ended[q] = false;
    // With a limit of 0 no word starts, and ended stays false for all of them.
    if (max_length_ > 0) active.push_back(static_cast<uint32_t>(q));
  }
  std::vector<uint32_t> next;
  next.reserve(count);
  while (!active.empty()) {
    // Every row gets its context before the step, and the loop below saves the new decoder state
    // as the context of the next one.
    for (uint32_t q : active)
      std::memcpy(dec.rows.data() + q * dec.total + dec.input, context.data() + q * cn, cn * sizeof(float));
    run_batch(dec, active);
    next.clear();
    for (uint32_t q : active) {
      const float *r = dec.rows.data() + q * dec.total;
      std::memcpy(context.data() + q * cn, r + b.decoder_state, cn * sizeof(float));
      const int32_t token = util::trunc_i32(r[b.token]);
      // The stop token ends the word without being added, as in decode().
      if (token == b.stop_token) {
        ended[q] = true;
        continue;
      }
      QNTP_intarray_add(outputs[q], token);
      // A word that reaches the limit drops out with ended still false, even if its next token
      // would have been the stop.
      if (++steps[q] < max_length_) next.push_back(q);
    }
    active.swap(next);
  }
  return true;
}

EncoderDecoderExec::~EncoderDecoderExec() {
  // Released in the reverse of the order in which the constructor made them.
  attention_.reset();
  decoder_.reset();
  encoder_.reset();
}

}  // namespace qn::dnn
