// Tiles and separate sample planes: the image is read a band at a time,
// a band being one row of blocks across the image (tiles, or one strip of
// each plane) in every plane. Each block is decoded straight into the rows
// of the band, the part of an edge tile past the image's right or bottom
// edge dropped on the way; the band's rows are then handed out in order,
// with the samples of separate planes put side by side. A band too large
// for memory goes through the spill file, as a large strip does.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tw_platform.h"
#include "core/tw_core.h"
#include "tw_strip.h"

namespace {

// The most a band may take in memory unless the handle says otherwise; a
// larger band goes to the spill file. It is reached only by rows and tiles
// far longer than usual (65535-byte rows in tiles of over 1000 rows, say).
constexpr uint64_t kBandMemory = uint64_t{64} << 20;

// Blocks of band rows one table of pointers can list.
constexpr uint32_t kMaxChunks = TW_ALLOC_LIMIT / sizeof(uint8_t*);

// Rows of band `band`: a block's, or what is left of the image.
uint32_t rows_of_band(const TIFFIMG* img, const TW_BANDS& b, uint32_t band) {
  const uint64_t top = static_cast<uint64_t>(band) * b.blockLength;
  const uint64_t left = img->imageLength > top ? img->imageLength - top : 0;
  return static_cast<uint32_t>(left < b.blockLength ? left : b.blockLength);
}

// Row k of plane p of the band in memory.
uint8_t* band_row(TW_BANDS& b, uint32_t p, uint32_t k) {
  uint8_t* chunk = b.chunks[static_cast<size_t>(p) * b.chunksPerPlane + k / b.rowsPerChunk];
  return chunk + static_cast<size_t>(k % b.rowsPerChunk) * b.planeRowBytes;
}

// Where plane p's row k of the band lies in the spill file.
uint64_t spill_position(const TW_BANDS& b, uint32_t p, uint32_t k) {
  return (static_cast<uint64_t>(p) * b.bandRows + k) * b.planeRowBytes;
}

// Writes the rows gathered in `pending` to the spill file; false when the
// file does not take them.
bool write_pending(TW_BANDS& b) {
  if (b.pendingBytes == 0) return true;
  const uint32_t n = b.pendingBytes;
  b.pendingBytes = 0;
  if (std::fseek(b.spill, static_cast<long>(b.pendingAt), SEEK_SET) != 0) return false;
  return std::fwrite(b.pending, 1, n, b.spill) == n;
}

// Horizontal differencing undone on n samples of T (8 or 16 bits; Swap:
// 16-bit samples in the other byte order than the machine's), Stride
// samples a pixel (0: `stride`, any number); the running values are kept
// in registers.
template <class T, bool Swap, uint32_t Stride>
void undo_samples(uint8_t* row, uint32_t n, uint32_t stride) {
  constexpr uint32_t kHeld = Stride ? Stride : 1;
  if (Stride) stride = Stride;
  auto load = [row](uint32_t i) {
    T v;
    std::memcpy(&v, row + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    if constexpr (Swap) v = static_cast<T>(__builtin_bswap16(v));
    return v;
  };
  auto store = [row](uint32_t i, T v) {
    if constexpr (Swap) v = static_cast<T>(__builtin_bswap16(v));
    std::memcpy(row + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
  };
  if (!Stride) {
    for (uint32_t i = stride; i < n; ++i) store(i, static_cast<T>(load(i) + load(i - stride)));
    return;
  }
  T held[kHeld];
  for (uint32_t k = 0; k < kHeld && k < n; ++k) held[k] = load(k);
  for (uint32_t i = kHeld; i + kHeld <= n; i += kHeld) {
    for (uint32_t k = 0; k < kHeld; ++k) {
      held[k] = static_cast<T>(held[k] + load(i + k));
      store(i + k, held[k]);
    }
  }
  for (uint32_t i = n - n % kHeld, k = 0; i < n && i >= kHeld; ++i, ++k) store(i, static_cast<T>(load(i) + held[k]));
}

template <class T, bool Swap>
void undo_by_stride(uint8_t* row, uint32_t n, uint32_t stride) {
  switch (stride) {
    case 1: return undo_samples<T, Swap, 1>(row, n, stride);
    case 2: return undo_samples<T, Swap, 2>(row, n, stride);
    case 3: return undo_samples<T, Swap, 3>(row, n, stride);
    case 4: return undo_samples<T, Swap, 4>(row, n, stride);
    default: return undo_samples<T, Swap, 0>(row, n, stride);
  }
}

// Undoes horizontal differencing on a row of `bytes` bytes of samples of 8
// or 16 bits (in the file's byte order), `stride` samples a pixel.
void undo_differencing(uint8_t* row, uint32_t bytes, uint32_t stride, uint16_t sampleBytes, bool big) {
  if (sampleBytes == 1) return undo_by_stride<uint8_t, false>(row, bytes, stride);
  const bool swap = big != (std::endian::native == std::endian::big);
  if (swap) return undo_by_stride<uint16_t, true>(row, bytes / 2, stride);
  undo_by_stride<uint16_t, false>(row, bytes / 2, stride);
}

// The sink of one block: each of its rows goes to its place in the band
// (a window of `kept` bytes), the rest of a row of an edge tile to the
// discard buffer, and rows below the image nowhere.
struct BlockSink {
  TIFFIMG* img;
  TW_BANDS* b;
  uint32_t plane;
  uint32_t offset;   // byte offset of the block in a band row
  uint32_t kept;     // bytes of each of its rows inside the image
  uint32_t dropped;  // bytes of each of its rows past the right edge
  uint32_t rows;     // rows inside the image
  uint32_t y;        // the row being written
  uint32_t done;     // rows written whole
  int16_t dropping;  // the sink is taking the dropped part of row y
  int16_t full;      // every row inside the image is written
  uint8_t* window;   // where row y's kept bytes go
};

// Points the sink at the window of row y: in the band in memory, or in
// the spill file's pending rows (written out first when row y does not
// follow them). False when the block has no more rows to take.
bool open_window(BlockSink& k, TW_SINK* sink) {
  TW_BANDS& b = *k.b;
  if (k.y >= k.rows) {
    k.full = 1;
    sink->pos = sink->end = nullptr;
    return false;
  }
  if (b.chunks) {
    k.window = band_row(b, k.plane, k.y) + k.offset;
  } else {
    const uint64_t at = spill_position(b, k.plane, k.y) + k.offset;
    if (b.pendingAt + b.pendingBytes != at || b.pendingBytes + k.kept > b.pendingSize) {
      if (!write_pending(b)) {
        k.full = 1;
        sink->pos = sink->end = nullptr;
        return false;
      }
      b.pendingAt = at;
    }
    k.window = b.pending + b.pendingBytes;
  }
  sink->pos = k.window;
  sink->end = k.window + k.kept;
  return true;
}

// Row y's kept bytes are all there: the differencing of tiles undone, the
// row counted (and in spill mode added to the pending rows).
void complete_row(BlockSink& k) {
  TIFFIMG* img = k.img;
  TW_BANDS& b = *k.b;
  if (img->tilePredictor)
    undo_differencing(k.window, k.kept, b.blockSamples, static_cast<uint16_t>(img->bitsPerSample / 8),
                      img->byteOrder == TW_ORDER_MOTOROLA);
  if (!b.chunks) b.pendingBytes += k.kept;
  ++k.done;
}

int block_flush(TW_SINK* sink) {
  auto* k = static_cast<BlockSink*>(sink->owner);
  if (k->full) return 0;
  if (!k->dropping) {
    complete_row(*k);
    if (k->dropped) {
      k->dropping = 1;
      sink->pos = k->b->discard;
      sink->end = k->b->discard + k->dropped;
      return 1;
    }
  }
  k->dropping = 0;
  ++k->y;
  return open_window(*k, sink) ? 1 : 0;
}

// After the decoder: a last row it filled without asking for more room
// is counted too.
void finish_block(BlockSink& k, const TW_SINK& sink) {
  if (!k.full && !k.dropping && sink.pos == sink.end) complete_row(k);
}

void free_band_memory(TW_BANDS& b) {
  if (b.chunks) {
    for (uint32_t i = 0; i < b.planes * b.chunksPerPlane; ++i) std::free(b.chunks[i]);
    std::free(b.chunks);
    b.chunks = nullptr;
  }
}

// The band in memory, when it is small enough and memory can be had.
bool alloc_band_memory(TW_BANDS& b, uint64_t limit) {
  b.rowsPerChunk = TW_ALLOC_LIMIT / b.planeRowBytes;
  if (b.rowsPerChunk > b.bandRows) b.rowsPerChunk = b.bandRows;
  b.chunksPerPlane = (b.bandRows + b.rowsPerChunk - 1) / b.rowsPerChunk;
  const uint64_t bytes = static_cast<uint64_t>(b.planes) * b.bandRows * b.planeRowBytes;
  const uint64_t chunks = static_cast<uint64_t>(b.planes) * b.chunksPerPlane;
  if (bytes > limit || chunks > kMaxChunks) return false;
  b.chunks = static_cast<uint8_t**>(std::calloc(chunks, sizeof(uint8_t*)));
  if (!b.chunks) return false;
  const size_t chunkBytes = static_cast<size_t>(b.rowsPerChunk) * b.planeRowBytes;
  for (uint32_t i = 0; i < chunks; ++i) {
    b.chunks[i] = static_cast<uint8_t*>(std::calloc(chunkBytes, 1));
    if (!b.chunks[i]) {
      free_band_memory(b);
      return false;
    }
  }
  return true;
}

}  // namespace

int16_t tw_band_layout(TIFFIMG* img) {
  STRIPINFO* si = img->stripInfo;
  tw_band_end(si);
  TW_BANDS& b = si->state->bands;
  b = TW_BANDS{};
  const uint32_t planes = tw_planes_of(img);
  if (img->tileWidth == 0 && planes == 1) return 0;
  // An image without pixels has no band, and samples that cannot be put in
  // their places none either (lax class detection lets both by).
  if (img->imageWidth == 0 || img->imageLength == 0 || !tw_layout_is_readable(img)) {
    tw_report(TW_E_UNSUPPORTED);
    return -1;
  }

  const uint64_t pixelBits = static_cast<uint64_t>(img->bitsPerSample) * (planes > 1 ? 1 : img->samplesPerPixel);
  b.planes = static_cast<uint16_t>(planes);
  b.blockSamples = static_cast<uint16_t>(planes > 1 ? 1 : img->samplesPerPixel);
  b.sampleBytes = static_cast<uint16_t>(img->bitsPerSample / 8);
  b.blockWidth = img->tileWidth ? img->tileWidth : img->imageWidth;
  b.blockLength = img->tileWidth ? img->tileLength : img->rowsPerStrip;
  // The rows of a plane hold the pixels' bits one after the other; the
  // stored row is those of every plane (a class whose row holds another
  // number of samples, as lax detection may give, has no band).
  const uint64_t planeRow = (img->imageWidth * pixelBits + 7) / 8;
  b.planeRowBytes = static_cast<uint32_t>(planeRow);
  const uint64_t blockRow = (b.blockWidth * pixelBits + 7) / 8;
  // A block's row is one block of memory, as a stored row is.
  if (blockRow > TW_ALLOC_LIMIT) {
    tw_report(TW_E_NOMEM_BUFFER);
    return -1;
  }
  b.blockRowBytes = static_cast<uint32_t>(blockRow);
  if (b.blockWidth == 0 || b.blockLength == 0 || planeRow == 0 || planes * planeRow != si->rowBytes) {
    tw_report(TW_E_UNSUPPORTED);
    return -1;
  }
  b.across = static_cast<uint32_t>((img->imageWidth + static_cast<uint64_t>(b.blockWidth) - 1) / b.blockWidth);
  b.down = static_cast<uint32_t>((img->imageLength + static_cast<uint64_t>(b.blockLength) - 1) / b.blockLength);
  // Every block of every plane has its place in the table.
  if (static_cast<uint64_t>(planes) * b.down * b.across != img->stripsPerImage) {
    tw_report(TW_E_FILE_STRUCT);
    return -1;
  }
  b.bandRows = b.blockLength < img->imageLength ? b.blockLength : img->imageLength;
  b.active = 1;
  return 0;
}

int16_t tw_band_begin(TIFFIMG* img) {
  STRIPINFO* si = img->stripInfo;
  TW_BANDS& b = si->state->bands;
  if (!b.active) return -1;
  b.row = static_cast<uint8_t*>(std::calloc(si->rowBytes ? si->rowBytes : 1, 1));
  b.discard = static_cast<uint8_t*>(std::calloc(b.blockRowBytes ? b.blockRowBytes : 1, 1));
  if (!b.row || !b.discard) return -1;
  b.band = UINT32_MAX;
  if (alloc_band_memory(b, si->state->bandMemory ? si->state->bandMemory : kBandMemory)) return 0;
  // The spill file, holding one band; the rows go to it through `pending`.
  b.pendingSize = TW_ALLOC_LIMIT;
  b.pending = static_cast<uint8_t*>(std::calloc(b.pendingSize, 1));
  b.planeRow = static_cast<uint8_t*>(std::calloc(b.planeRowBytes, 1));
  tw_spill_set_up(img, b.pending && b.planeRow, static_cast<uint64_t>(b.planes) * b.bandRows * b.planeRowBytes);
  b.spill = si->state->spill.stream;
  return 0;
}

int16_t tw_band_decode(TIFFIMG* img, uint32_t band) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  TW_BANDS& b = st->bands;
  const uint32_t perPlane = b.down * b.across;
  b.failedBlock = band * b.across;
  b.band = band;
  b.rows = rows_of_band(img, b, band);
  b.rowsDone = 0;
  if (!tw_spill_usable(img) || (!b.chunks && !b.spill)) return -1;
  b.pendingBytes = 0;

  uint32_t done = b.rows;
  for (uint32_t p = 0; p < b.planes; ++p) {
    for (uint32_t c = 0; c < b.across; ++c) {
      const uint32_t index = p * perPlane + band * b.across + c;
      BlockSink k{};
      k.img = img;
      k.b = &b;
      k.plane = p;
      k.offset = c * b.blockRowBytes;
      const uint32_t inside = b.planeRowBytes - k.offset;
      k.kept = inside < b.blockRowBytes ? inside : b.blockRowBytes;
      k.dropped = b.blockRowBytes - k.kept;
      k.rows = b.rows;
      st->sink = TW_SINK{nullptr, nullptr, block_flush, &k};
      open_window(k, &st->sink);
      const int16_t r = k.full ? -1 : tw_decode_block(img, index, b.blockWidth, b.blockRowBytes, b.rows);
      finish_block(k, st->sink);
      st->sink = TW_SINK{nullptr, nullptr, nullptr, nullptr};
      if (r < 0) {
        b.failedBlock = index;
        return -1;
      }
      if (k.done < done) done = k.done;
    }
  }
  if (!b.chunks && (!write_pending(b) || std::fflush(b.spill) != 0)) {
    tw_report(TW_E_WRITE);
    return -1;
  }
  b.rowsDone = done;
  return 0;
}

const uint8_t* tw_band_row(TIFFIMG* img, uint32_t k) {
  TW_BANDS& b = img->stripInfo->state->bands;
  if (k >= b.rowsDone || !b.row) return nullptr;
  if (b.chunks && b.planes == 1) return band_row(b, 0, k);

  const uint32_t width = img->imageWidth;
  for (uint32_t p = 0; p < b.planes; ++p) {
    const uint8_t* plane;
    if (b.chunks) {
      plane = band_row(b, p, k);
    } else {
      uint8_t* into = b.planes == 1 ? b.row : b.planeRow;
      if (std::fseek(b.spill, static_cast<long>(spill_position(b, p, k)), SEEK_SET) != 0 ||
          std::fread(into, 1, b.planeRowBytes, b.spill) != b.planeRowBytes)
        return nullptr;
      if (b.planes == 1) return b.row;
      plane = into;
    }
    // This plane's samples in their place in the pixels.
    uint8_t* out = b.row + static_cast<size_t>(p) * b.sampleBytes;
    const size_t step = static_cast<size_t>(b.planes) * b.sampleBytes;
    if (b.sampleBytes == 1) {
      for (uint32_t i = 0; i < width; ++i, out += step) *out = plane[i];
    } else {
      for (uint32_t i = 0; i < width; ++i, out += step) std::memcpy(out, plane + 2 * i, 2);
    }
  }
  return b.row;
}

void tw_band_end(STRIPINFO* si) {
  if (!si || !si->state) return;
  TW_BANDS& b = si->state->bands;
  free_band_memory(b);
  if (b.spill) tw_end_spill(si);
  b.spill = nullptr;
  std::free(b.pending);
  std::free(b.planeRow);
  std::free(b.row);
  std::free(b.discard);
  b.pending = b.planeRow = b.row = b.discard = nullptr;
  b.pendingBytes = 0;
}
