// A bench for driving the decoders directly: a byte source over a buffer
// (whole, or handed out in small chunks through the refill hook), a byte
// sink over a buffer with guard bytes behind it (or one that spills its
// blocks into a vector through the flush hook), and a hand-made handle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tw_private.h"

namespace twtest {

class DecoderRig {
 public:
  static constexpr uint8_t kGuard = 0xA5;

  DecoderRig() {
    img_ = static_cast<TIFFIMG*>(std::calloc(1, sizeof(TIFFIMG)));
    img_->stripInfo = static_cast<STRIPINFO*>(std::calloc(1, sizeof(STRIPINFO)));
    img_->fillOrder = 1;
    twCurrentImg = img_;
    fax_white_byte = 0x00;
    fax_black_byte = 0xFF;
  }
  ~DecoderRig() {
    twCurrentImg = nullptr;
    twSource = {nullptr, nullptr, nullptr};
    twSink = {nullptr, nullptr, nullptr};
    tw_free_decoder_buffers();
    std::free(img_->stripInfo);
    std::free(img_);
  }
  DecoderRig(const DecoderRig&) = delete;
  DecoderRig& operator=(const DecoderRig&) = delete;

  TIFFIMG* img() { return img_; }
  void image(uint16_t width, uint32_t rowsPerStrip, uint32_t rowBytes) {
    img_->imageWidth = width;
    img_->rowsPerStrip = rowsPerStrip;
    img_->stripInfo->rowBytes = rowBytes;
  }

  // The whole input at once, as the memory source gives it.
  void source(const std::vector<uint8_t>& in) {
    input_ = in;
    twSource = {input_.data(), input_.data() + input_.size(), nullptr};
    chunked_ = false;
  }
  // The input in chunks of `chunk` bytes, ending with a refill that finds
  // nothing (the end of the file).
  void chunkedSource(const std::vector<uint8_t>& in, size_t chunk) {
    input_ = in;
    chunk_ = chunk;
    next_ = 0;
    refills_ = 0;
    chunked_ = true;
    self_ = this;
    twSource = {nullptr, nullptr, refill};
  }
  // Bytes the decoder has taken from the source.
  size_t consumed() const {
    if (!chunked_) return static_cast<size_t>(twSource.pos - input_.data());
    return next_ - static_cast<size_t>(twSource.end - twSource.pos);
  }

  // A memory sink of `capacity` bytes (the strip image), guard bytes after.
  void sink(size_t capacity) {
    out_.assign(capacity + 64, kGuard);
    capacity_ = capacity;
    spilled_.clear();
    twSink = {out_.data(), out_.data() + capacity, nullptr};
  }
  // A spill sink whose buffer holds `block` bytes.
  void spillSink(size_t block) {
    out_.assign(block, 0);
    capacity_ = block;
    spilled_.clear();
    self_ = this;
    twSink = {out_.data(), out_.data() + block, flush};
  }
  // What reached the sink so far.
  std::vector<uint8_t> output() const {
    std::vector<uint8_t> r = spilled_;
    r.insert(r.end(), out_.data(), static_cast<const uint8_t*>(twSink.pos));
    return r;
  }
  // The sink's bytes after the output still hold what they held.
  bool restUntouched() const {
    if (twSink.flush) return true;
    for (const uint8_t* q = twSink.pos; q < out_.data() + out_.size(); ++q)
      if (*q != kGuard) return false;
    return true;
  }
  bool guardIntact() const {
    if (twSink.flush) return true;
    for (size_t i = capacity_; i < out_.size(); ++i)
      if (out_[i] != kGuard) return false;
    return true;
  }

 private:
  static long refill(TW_SOURCE* src) {
    DecoderRig* r = self_;
    ++r->refills_;
    size_t n = std::min(r->chunk_, r->input_.size() - r->next_);
    src->pos = r->input_.data() + r->next_;
    src->end = src->pos + n;
    r->next_ += n;
    return static_cast<long>(n);
  }
  static int flush(TW_SINK* s) {
    DecoderRig* r = self_;
    r->spilled_.insert(r->spilled_.end(), r->out_.data(), s->pos);
    s->pos = r->out_.data();
    return 1;
  }

  static inline DecoderRig* self_ = nullptr;
  TIFFIMG* img_;
  std::vector<uint8_t> input_;
  bool chunked_ = false;
  size_t chunk_ = 0;
  size_t next_ = 0;
  int refills_ = 0;
  std::vector<uint8_t> out_;
  size_t capacity_ = 0;
  std::vector<uint8_t> spilled_;
};

// Writes codes or bit strings most significant bit first; the last byte is
// padded with 0 bits.
class BitWriter {
 public:
  void put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  // "1011 000101": '0' and '1' are bits, anything else is ignored.
  void bits(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') bit(c == '1');
  }
  // Zero bits up to the next byte boundary.
  void align() {
    while (n_ % 8) bit(false);
  }
  std::vector<uint8_t> bytes() const { return out_; }

 private:
  void bit(bool b) {
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  std::vector<uint8_t> out_;
  size_t n_ = 0;
};

}  // namespace twtest
