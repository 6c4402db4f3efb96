// The codec table: which decoder takes the strips of each compression, and
// the plain copy of uncompressed strips.
#include "tw_codec.h"

namespace {

// Compression 1 (and 0): the strip's byteCount bytes from source to sink.
int16_t copy_strip(TW_STRIPJOB* job) {
  uint32_t left = job->byteCount;
  while (left) {
    const uint32_t avail = tw_source_avail(job->src);
    if (avail == 0) break;
    const uint32_t k = left < avail ? left : avail;
    tw_sink_write(job->sink, job->src->pos, k);
    job->src->pos += k;
    left -= k;
  }
  return 0;
}

struct CodecRow {
  uint16_t compression;
  const TW_CODEC* codec;
};

constexpr CodecRow kCodecs[] = {
    {TW_COMPRESSION_UNSET, &twCopyCodec},
    {TW_COMPRESSION_NONE, &twCopyCodec},
    {TW_COMPRESSION_CCITT_MH, &twMhCodec},
    {TW_COMPRESSION_CCITT_G3, &twG3Codec},
    {TW_COMPRESSION_CCITT_G4, &twG4Codec},
    {TW_COMPRESSION_LZW, &twLzwCodec},
    {TW_COMPRESSION_JPEG, &twJpegCodec},
    {TW_COMPRESSION_DEFLATE, &twDeflateCodec},
    {TW_COMPRESSION_PACKBITS, &twPackBitsCodec},
    {TW_COMPRESSION_DEFLATE_OLD, &twDeflateCodec},
};

}  // namespace

const TW_CODEC twCopyCodec = {nullptr, nullptr, copy_strip, nullptr, nullptr};

const TW_CODEC* tw_find_codec(uint16_t compression) {
  for (const CodecRow& row : kCodecs)
    if (row.compression == compression) return row.codec;
  return nullptr;
}
