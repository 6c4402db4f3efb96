// A bench for driving the decoders directly: a byte source over a buffer
// (whole, or handed out in small chunks through the refill hook), a byte
// sink over a buffer with guard bytes behind it (or one that spills its
// blocks into a vector through the flush hook), a hand-made handle, and the
// strip job and codec state that TwDecodeStrip would give the decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "strip/tw_codec.h"
#include "colour/tw_colour.h"
#include "test_support.h"

namespace twtest {

class DecoderRig {
 public:
  static constexpr uint8_t kGuard = 0xA5;

  DecoderRig() {
    img_ = static_cast<TIFFIMG*>(std::calloc(1, sizeof(TIFFIMG)));
    img_->stripInfo = static_cast<STRIPINFO*>(std::calloc(1, sizeof(STRIPINFO)));
    img_->fillOrder = 1;
  }
  ~DecoderRig() {
    resetState();
    tw_free_clut(img_);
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

  // The codec's begin for the next strip (on the first, it makes the
  // codec's state of the image); its result.
  int16_t begin(const TW_CODEC& codec) {
    if (codec_ && codec_ != &codec) resetState();
    codec_ = &codec;
    TW_STRIPJOB job = makeJob(0);
    int16_t r = codec.begin ? codec.begin(&job) : 0;
    state_ = job.state;
    return r;
  }
  // Decodes one strip of byteCount bytes with the codec begun last, or
  // with another one of the same state (MH and Group 3 share theirs).
  int16_t decode(uint32_t byteCount) { return codec_ ? decodeWith(*codec_, byteCount) : -1; }
  int16_t decodeWith(const TW_CODEC& codec, uint32_t byteCount) {
    TW_STRIPJOB job = makeJob(byteCount);
    int16_t r = codec.decode(&job);
    if (codec.end) codec.end(&job);
    state_ = job.state;
    return r;
  }
  // Forgets the codec's state, as closing the image does.
  void resetState() {
    if (codec_ && codec_->release && state_) codec_->release(state_);
    state_ = nullptr;
    codec_ = nullptr;
  }
  void* state() const { return state_; }
  // The source and the sink, for decoders driven without a strip job.
  TW_SOURCE* src() { return &src_; }
  TW_SINK* dst() { return &sink_; }

  // The whole input at once, as the memory source gives it.
  void source(const std::vector<uint8_t>& in) {
    input_ = in;
    src_ = {input_.data(), input_.data() + input_.size(), nullptr, this};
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
    src_ = {nullptr, nullptr, refill, this};
  }
  // Bytes the decoder has taken from the source.
  size_t consumed() const {
    if (!chunked_) return static_cast<size_t>(src_.pos - input_.data());
    return next_ - static_cast<size_t>(src_.end - src_.pos);
  }

  // A memory sink of `capacity` bytes (the strip image), guard bytes after.
  void sink(size_t capacity) {
    out_.assign(capacity + 64, kGuard);
    capacity_ = capacity;
    spilled_.clear();
    sink_ = {out_.data(), out_.data() + capacity, nullptr, this};
  }
  // A spill sink whose buffer holds `block` bytes.
  void spillSink(size_t block) {
    out_.assign(block, 0);
    capacity_ = block;
    spilled_.clear();
    sink_ = {out_.data(), out_.data() + block, flush, this};
  }
  // What reached the sink so far.
  std::vector<uint8_t> output() const {
    std::vector<uint8_t> r = spilled_;
    r.insert(r.end(), out_.data(), static_cast<const uint8_t*>(sink_.pos));
    return r;
  }
  // Nothing was written beyond the sink's room (the decoders may use the
  // room after their output as they go).
  bool guardIntact() const {
    if (sink_.flush) return true;
    for (size_t i = capacity_; i < out_.size(); ++i)
      if (out_[i] != kGuard) return false;
    return true;
  }

 private:
  TW_STRIPJOB makeJob(uint32_t byteCount) {
    return TW_STRIPJOB{.img = img_,
                       .src = &src_,
                       .sink = &sink_,
                       .byteCount = byteCount,
                       .width = img_->imageWidth,
                       .rowBytes = img_->stripInfo->rowBytes,
                       .rows = img_->rowsPerStrip,
                       .strip = 0,
                       .state = state_};
  }
  static long refill(TW_SOURCE* src) {
    auto* r = static_cast<DecoderRig*>(src->owner);
    ++r->refills_;
    size_t n = std::min(r->chunk_, r->input_.size() - r->next_);
    src->pos = r->input_.data() + r->next_;
    src->end = src->pos + n;
    r->next_ += n;
    return static_cast<long>(n);
  }
  static int flush(TW_SINK* s) {
    auto* r = static_cast<DecoderRig*>(s->owner);
    r->spilled_.insert(r->spilled_.end(), r->out_.data(), s->pos);
    s->pos = r->out_.data();
    return 1;
  }

  TIFFIMG* img_;
  const TW_CODEC* codec_ = nullptr;
  void* state_ = nullptr;
  TW_SOURCE src_ = {nullptr, nullptr, nullptr};
  TW_SINK sink_ = {nullptr, nullptr, nullptr};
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

// What the row reader hands out for a file, and where it stops.
struct Rows {
  int16_t status = -1;
  uint32_t row = 0, strip = 0, rowInStrip = 0;
  std::vector<uint8_t> data;  // every row handed out, one after another
};

// Reads the file through the row reader (class detection in strict mode).
inline Rows readRows(const std::string& path, int16_t form = TW_ROWS_RGB) {
  Rows r;
  MessageRecorder quiet;
  TIFFIMG* img = TwOpen(path.c_str(), TW_MODE_READ);
  if (!img) return r;
  TW_ROWREADER rows;
  if (TwGetClass(img, 1) >= 0) {
    if (TwBeginRows(&rows, img, form) == 0) {
      const size_t size = form == TW_ROWS_RGB ? 3u * img->imageWidth : img->stripInfo->rowBytes;
      while (const uint8_t* row = TwNextRow(&rows)) r.data.insert(r.data.end(), row, row + size);
    }
    r.status = rows.status;
    r.row = rows.row;
    r.strip = rows.strip;
    r.rowInStrip = rows.rowInStrip;
    TwEndRows(&rows);
  }
  TwClose(img);
  return r;
}

// A file of one strip too large for a strip image, which the reader takes
// a row at a time from its codec: the rows handed out, and where the reader
// stops, are the whole rows of `whole` (the strip decoded at once, as the
// spill file held it), then the first row it lacks.
inline void expectRowsOfTheWholeStrip(const std::string& path, const std::vector<uint8_t>& whole, uint32_t rowBytes,
                                      uint32_t rows) {
  const uint32_t made = static_cast<uint32_t>(std::min<size_t>(whole.size() / rowBytes, rows));
  const Rows r = readRows(path, TW_ROWS_STORED);
  EXPECT_EQ(r.status, made == rows ? TW_ROWS_DONE : TW_ROWS_BAD_ROW);
  EXPECT_EQ(r.row, made);
  EXPECT_EQ(r.rowInStrip, made);
  EXPECT_TRUE(r.data == std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(made) * rowBytes))
      << made << " rows expected, " << r.data.size() / rowBytes << " handed out";
}

}  // namespace twtest
