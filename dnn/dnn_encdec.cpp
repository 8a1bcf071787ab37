#include "dnn/dnn_encdec.h"

#include <cjson/cJSON.h>

#include "dnn/dnn_util.h"

#include <cstring>
#include <stdexcept>

namespace qn::dnn {

namespace {

const cJSON *member(const cJSON *object, const char *key) {
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

bool is_one(const cJSON *v) { return cJSON_IsNumber(v) && v->valuedouble == 1.0; }

}  // namespace

AttentionExec::~AttentionExec() = default;

namespace att {

Seq2Seq::Seq2Seq(uint64_t encoder_state, uint64_t decoder_state, uint64_t decoder_input) {
  if (encoder_state != decoder_state || encoder_state != decoder_input)
    throw std::invalid_argument("all tensor sizes must be the same");
  if (encoder_state == 0) throw std::invalid_argument("tensor size must be larger than zero");
  context_ = QNDNN_tensor_new(encoder_state, 0, nullptr, 0);
  if (!context_) throw std::runtime_error("could not allocate the context tensor");
}

Seq2Seq::~Seq2Seq() { QNDNN_tensor_delete(context_); }

bool Seq2Seq::process_encoder_output(const QNDNN_tensor *tensor) {
  if (!context_) return false;
  QNDNN_tensor_copy(tensor, context_);
  return true;
}

bool Seq2Seq::process_decoder_output(const QNDNN_tensor *tensor) {
  if (!context_) return false;
  QNDNN_tensor_copy(tensor, context_);
  return true;
}

void Seq2Seq::reset_state() { QNDNN_tensor_fill(context_, 0.0f); }

}  // namespace att

AttenionSpec::AttenionSpec(std::string type, uint64_t encoder_state, uint64_t decoder_state,
                           uint64_t decoder_input)
    : type_(std::move(type)),
      encoder_state_size_(encoder_state),
      decoder_state_size_(decoder_state),
      decoder_input_size_(decoder_input) {}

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
  if (max->valuedouble < 1.0 || max->valuedouble > static_cast<double>(kMaxDecodeSteps)) return false;
  // Everything is built aside and kept only when all of it loaded.
  auto encoder = std::make_unique<Net>();
  auto decoder = std::make_unique<VariableOutLenNet>();
  AttenionSpec attention;
  if (!encoder->load_json(enc) || !decoder->load_json(dec) || !attention.load_json(att)) return false;
  attention.change_sizes(encoder->tensor_size(attention.encoder_state()),
                         decoder->tensor_size(attention.decoder_state()),
                         decoder->tensor_size(decoder->input_tensor()));
  encoder_ = std::move(encoder);
  decoder_ = std::move(decoder);
  attention_ = attention;
  max_length_ = static_cast<uint64_t>(max->valuedouble);
  return true;
}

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

EncoderDecoderExec *EncoderDecoder::new_executor() const { return new EncoderDecoderExec(this); }

// ---- the executor ----------------------------------------------------------------------------

EncoderDecoderExec::EncoderDecoderExec(const EncoderDecoder *model) {
  if (!model) throw std::invalid_argument("no model");
  // Each part is owned as soon as it exists, so a failure on the way frees what was made.
  encoder_.reset(model->encoder().new_executor());
  decoder_.reset(static_cast<VariableOutLenExecutor *>(model->decoder().new_executor()));
  attention_.reset(model->attention().new_executor());
  if (!encoder_ || !decoder_ || !attention_) throw std::runtime_error("could not make all sub-executors");
  encoder_->set_callback(encoder_relay, this);
  decoder_->set_callback(decoder_relay, this);
  decoder_->set_stop_callback(decoder_stop_relay, this);
  encoder_state_ = encoder_->state()->get_tensor(model->attention().encoder_state());
  decoder_state_ = decoder_->state()->get_tensor(model->attention().decoder_state());
  max_length_ = model->max_length();
}

EncoderDecoderExec::~EncoderDecoderExec() {
  attention_.reset();
  decoder_.reset();
  encoder_.reset();
}

void EncoderDecoderExec::encoder_relay(State *state, void *self) {
  auto *e = static_cast<EncoderDecoderExec *>(self);
  e->attention_->process_encoder_output(e->encoder_state_);
  if (e->user_encoder_) e->user_encoder_(state, e->user_encoder_ptr_);
}

void EncoderDecoderExec::decoder_relay(State *state, void *self) {
  auto *e = static_cast<EncoderDecoderExec *>(self);
  e->attention_->process_decoder_output(e->decoder_state_);
  if (!e->stopped_ && e->user_decoder_) e->user_decoder_(state, e->user_decoder_ptr_);
}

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

void EncoderDecoderExec::reset() {
  counter_ = 0;
  stopped_ = false;
  encoder_->reset();
  decoder_->reset();
  attention_->reset_state();
}

bool EncoderDecoderExec::decode(QNTP_intarray *output) {
  if (output) QNTP_intarray_clear(output);
  counter_ = 0;
  while (counter_ < max_length_) {
    decoder_->step_forward(attention_->next_decoder_input());
    if (stopped_) break;
    if (output) QNTP_intarray_add(output, decoder_->current_token());
    ++counter_;
  }
  return counter_ < max_length_;
}

bool EncoderDecoderExec::convert(const QNTP_intarray *input, QNTP_intarray *output) {
  reset();
  if (!input) return false;
  // Each symbol is one float; an encoder whose input holds more takes it as the first of them
  // (the tensor step copies the smaller of the two sizes, the rest of the input as it was).
  float value = 0.0f;
  QNDNN_tensor one{&value, 1, 0, 0, 0};
  for (uint32_t i = 0; i < QNTP_intarray_sz(input); ++i) {
    value = static_cast<float>(QNTP_intarray_idx(input, i));
    if (!encoder_->step_forward(&one, nullptr)) return false;
  }
  return decode(output);
}

bool EncoderDecoderExec::forward(const QNTP_doublematrix *input) {
  if (!encoder_->forward(input, nullptr)) return false;
  if (max_length_ == 0) return false;
  return decode(nullptr);
}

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
