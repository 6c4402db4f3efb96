// The strip layout of an image: stored row size, the strip table, the
// compressed-strip buffer, the strip image and the spill file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tw_console.h"
#include "tw_platform.h"
#include "core/tw_core.h"
#include "tw_strip.h"

namespace {

constexpr uint32_t kEntryBytes = 8;         // one STRIPENTRY in the file layout

// Replaces the strip table with a zero-filled one of `entries` entries,
// within the library's block limit; false when it cannot be had.
bool new_strip_table(STRIPINFO* si, uint64_t entries) {
  if (entries == 0 || entries * kEntryBytes > TW_ALLOC_LIMIT) return false;
  auto* t = static_cast<STRIPENTRY*>(std::calloc(entries, sizeof(STRIPENTRY)));
  if (!t) return false;
  std::free(si->stripTable);
  si->stripTable = t;
  si->stripTableEntries = static_cast<uint32_t>(entries);
  return true;
}

constexpr uint32_t kTableBlock = TW_ALLOC_LIMIT / kEntryBytes;  // entries of the largest table block

// An array of the strip table as its directory entry lists it: SHORT
// values are 16-bit, any other type's 32-bit; one value of 32 bits or two
// of 16 fit in the entry itself.
TW_TABLE_ARRAY array_of(const TAGENTRY* e) {
  TW_TABLE_ARRAY a{};
  a.count = e->count;
  a.width = e->type == TW_TYPE_SHORT ? 2 : 4;
  if (e->inlineFlag) {
    a.inlined = 1;
    a.held[0] = a.width == 4 ? e->value : tw_value_half(e, 0);
    a.held[1] = a.width == 4 ? 0 : tw_value_half(e, 1);
  } else {
    a.at = e->value;
  }
  return a;
}

// Whether an array held in its directory entry lists more values than the
// entry holds.
bool overflows_entry(const TW_TABLE_ARRAY& a) { return a.inlined && a.count > (a.width == 4 ? 1u : 2u); }

// Reads values first .. first + k - 1 of the array (those it has) and
// hands each to store(i, v). False after a seek that falls short or a read
// that does not bring every value.
template <class Store>
bool read_array(TIFFIMG* img, const TW_TABLE_ARRAY& a, uint32_t first, uint32_t k, Store store) {
  if (first >= a.count) return true;
  if (k > a.count - first) k = a.count - first;
  if (a.inlined) {
    const uint32_t held = a.width == 4 ? 1 : 2;
    for (uint32_t i = first; i < first + k && i < held; ++i) store(i, a.held[i]);
    return true;
  }
  const int64_t pos = static_cast<int64_t>(a.at) + static_cast<int64_t>(first) * a.width;
  if (pf_seek(img->fd, pos, SEEK_SET) < pos) return false;
  return tw_read_numbers(img, k, a.width, [&](uint32_t i, uint32_t v) { store(first + i, v); });
}

// Fills window w of the strip table with the entries of strips first ..
// first + the window's size - 1 (those the table has); false when they
// cannot be read.
bool load_window(TIFFIMG* img, uint16_t w, uint32_t first) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPTABLE& t = si->state->table;
  STRIPENTRY* slot = si->stripTable + static_cast<size_t>(w) * t.windowSize;
  const uint32_t k = t.entries - first < t.windowSize ? t.entries - first : t.windowSize;
  std::memset(slot, 0, static_cast<size_t>(k) * sizeof(STRIPENTRY));
  t.held[w] = 0;
  if (!read_array(img, t.offsets, first, k, [&](uint32_t i, uint32_t v) { slot[i - first].offset = v + t.base; }))
    return false;
  if (t.figured) {
    for (uint32_t i = 0; i < k && first + i < img->stripsPerImage; ++i)
      slot[i].byteCount = first + i + 1 == img->stripsPerImage ? t.last : t.per;
  } else if (!read_array(img, t.counts, first, k, [&](uint32_t i, uint32_t v) { slot[i - first].byteCount = v; })) {
    return false;
  }
  t.first[w] = first;
  t.held[w] = k;
  return true;
}

// The directory entries of the strip table: a tiled image's own, or in
// old tiled files, and for strips, the strip tags.
void table_tags(TIFFIMG* img, const TAGENTRY** offsets, const TAGENTRY** counts) {
  *offsets = img->tileWidth ? TwFindTag(img, TW_TAG_TILE_OFFSETS) : nullptr;
  if (!*offsets) *offsets = TwFindTag(img, TW_TAG_STRIP_OFFSETS);
  *counts = img->tileWidth ? TwFindTag(img, TW_TAG_TILE_BYTE_COUNTS) : nullptr;
  if (!*counts) *counts = TwFindTag(img, TW_TAG_STRIP_BYTE_COUNTS);
}

// Where the strips of a file being read are: the table (whole, or its
// first windows), and the largest strip. -1 after its message when the
// directory does not describe every strip or the table cannot be read.
int16_t read_strip_table(TIFFIMG* img, uint32_t* maxStrip) {
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  TW_STRIPTABLE& t = st->table;
  const TW_BANDS& bands = st->bands;
  const uint32_t strips = img->stripsPerImage;
  t = TW_STRIPTABLE{};
  t.base = static_cast<uint32_t>(static_cast<int32_t>(img->headerBase));

  const TAGENTRY* offsets = nullptr;
  const TAGENTRY* counts = nullptr;
  table_tags(img, &offsets, &counts);

  // Byte counts the directory does not give: a single value stands for
  // each strip (for strips of the whole width, as a figure per row);
  // uncompressed tiles and planes take the size of a block; compressed
  // ones cannot be told.
  const bool figured = !counts || img->stripByteCount != 0;
  if (bands.active) {
    t.per = img->stripByteCount;
    if (t.per == 0 && img->compression <= TW_COMPRESSION_NONE)
      t.per = static_cast<uint32_t>(static_cast<uint64_t>(bands.blockRowBytes) * bands.blockLength);
    if (figured && t.per == 0) {
      tw_report(TW_E_FILE_STRUCT);
      return -1;
    }
    t.last = t.per;
  } else {
    t.per = img->rowsPerStrip * img->stripByteCount;
    const uint32_t rest = img->rowsPerStrip ? img->imageLength % img->rowsPerStrip : 0;
    t.last = rest ? img->stripByteCount * rest : t.per;
  }

  if (!offsets) {
    // One strip, at the position the handle holds.
    if (strips != 1) {
      tw_report(TW_E_FILE_STRUCT);
      return -1;
    }
    si->stripTable[0].offset = img->stripOffset;
    si->stripTable[0].byteCount = bands.active ? t.per : img->stripByteCount;
    si->stripTableEntries = 1;
    t.entries = 1;
    *maxStrip = si->stripTable[0].byteCount;
    return 0;
  }
  if (!figured && !counts) {
    tw_report(TW_E_FILE_STRUCT);
    return -1;
  }
  t.offsets = array_of(offsets);
  if (figured) t.figured = 1;
  else t.counts = array_of(counts);
  // A count whose size wraps past 32 bits leaves the entry "inline" with
  // one or two of its values: the others are nowhere, and reading through
  // the table for them would take as long as a billion strips.
  if (overflows_entry(t.offsets) || (!figured && overflows_entry(t.counts))) {
    tw_report(TW_E_FILE_STRUCT);
    return -1;
  }

  // The whole table in one block when it fits (with its spare entry), else
  // windows of it.
  const uint64_t n = offsets->count > strips ? offsets->count : strips;
  if (n + 1 <= kTableBlock) {
    if (!new_strip_table(si, n + 1)) {
      tw_report(TW_E_NOMEM_STRIP);
      return -1;
    }
    t.entries = static_cast<uint32_t>(n);
    t.windows = 1;
    t.windowSize = static_cast<uint32_t>(n);
    if (!load_window(img, 0, 0)) {
      tw_report(TW_E_FILE_STRUCT);
      return -1;
    }
  } else {
    if (!new_strip_table(si, kTableBlock)) {
      tw_report(TW_E_NOMEM_STRIP);
      return -1;
    }
    t.entries = strips;
    t.windowed = 1;
    t.windows = bands.planes > TW_TABLE_WINDOWS ? TW_TABLE_WINDOWS : (bands.planes ? bands.planes : 1);
    t.windowSize = kTableBlock / t.windows;
    t.perPlane = strips / (bands.planes ? bands.planes : 1);
  }

  // The largest strip; a longer table is read through once for it, which
  // also finds a table the file cuts short before the first row.
  uint32_t largest = 0;
  for (uint32_t i = 0; i < t.entries; ++i) {
    STRIPENTRY e;
    if (!tw_strip_entry(img, i, &e)) {
      tw_report(TW_E_FILE_STRUCT);
      return -1;
    }
    if (e.byteCount > largest) largest = e.byteCount;
  }
  *maxStrip = largest;
  return 0;
}

// pixelBytes and rowBytes of samples of whole bytes: 8 bits, or 16 bits
// that the converters narrow to the 8-bit image's. A row past 32 bits is
// refused as a row too long for one block.
int16_t whole_byte_layout(TIFFIMG* img, STRIPINFO* si) {
  const uint64_t pixel = static_cast<uint64_t>(img->samplesPerPixel) * (img->bitsPerSample == 16 ? 2 : 1);
  const uint64_t row = pixel * img->imageWidth;
  if (row > UINT32_MAX) {
    tw_report(TW_E_NOMEM_BUFFER);
    return -1;
  }
  si->pixelBytes = static_cast<uint32_t>(pixel);
  si->rowBytes = static_cast<uint32_t>(row);
  return 0;
}

// The colour table, pixelBytes and rowBytes of a class; -1 when the builder
// failed or the class cannot be laid out.
int16_t class_layout(TIFFIMG* img, STRIPINFO* si) {
  const uint32_t w = img->imageWidth;
  const uint32_t spp = img->samplesPerPixel;
  int16_t r = 0;
  switch (img->tiffClass) {
    case TW_CLASS_B:
      r = build_bilevel_clut(img);
      si->pixelBytes = 1;
      si->rowBytes = (w + 7) >> 3;
      break;
    case TW_CLASS_P1:
      r = build_colour_map_clut(img, 1, 1, 1);
      si->pixelBytes = 1;
      si->rowBytes = (w + 7) >> 3;
      break;
    case TW_CLASS_G2:
    case TW_CLASS_P2:
      r = build_colour_map_clut(img, 2, 2, 2);
      si->pixelBytes = 1;
      si->rowBytes = (w + 3) >> 2;
      break;
    case TW_CLASS_G4:
    case TW_CLASS_P4:
      r = build_colour_map_clut(img, 4, 4, 4);
      si->pixelBytes = 1;
      si->rowBytes = (w + 1) >> 1;
      break;
    case TW_CLASS_G8:
    case TW_CLASS_P8:
      r = build_colour_map_clut(img, 8, 8, 8);
      if (whole_byte_layout(img, si) < 0) return -1;
      break;
    case TW_CLASS_Y:
      // JPEG decodes YCbCr into RGB rows; other YCbCr is not read.
      if (img->compression != TW_COMPRESSION_JPEG) return -1;
      [[fallthrough]];
    case TW_CLASS_R: {
      // 4-bit samples follow one another across the row, which is padded
      // to a whole byte.
      const uint64_t bits = static_cast<uint64_t>(spp) * img->bitsPerSample;
      const uint64_t row = (bits * w + 7) >> 3;
      if (!tw_is_writable(img) && row > TW_ALLOC_LIMIT) {
        tw_report(TW_E_NOMEM_BUFFER);
        return -1;
      }
      si->pixelBytes = static_cast<uint32_t>((bits + 7) >> 3);
      si->rowBytes = static_cast<uint32_t>(row);
      break;
    }
    case TW_CLASS_TOWNS16:
      r = build_towns16_clut(img);
      si->pixelBytes = 1;
      si->rowBytes = (w + 1) >> 1;
      break;
    case TW_CLASS_TOWNS256:
      r = build_towns256_clut(img);
      si->pixelBytes = 1;
      si->rowBytes = w;
      break;
    case TW_CLASS_TOWNS32K:
      si->pixelBytes = 2;
      si->rowBytes = 2 * w;
      break;
    case TW_CLASS_S:
      r = build_inverse_table(img);
      if (whole_byte_layout(img, si) < 0) return -1;
      break;
    default:
      return -1;
  }
  // A stored row of a file being read is one block: one that cannot be
  // allocated is refused here, before any buffer is sized from it. (The
  // writer's callers check their row sizes themselves.)
  if (r >= 0 && !tw_is_writable(img) && si->rowBytes > TW_ALLOC_LIMIT) {
    tw_report(TW_E_NOMEM_BUFFER);
    return -1;
  }
  return r < 0 ? -1 : 0;
}

void forget_spill_buffers(TW_SPILL& spill) {
  std::free(spill.rowBuffer);
  spill.rowBuffer = nullptr;
  spill.rowBufferSize = 0;
  std::free(spill.readBack);
  spill.readBack = nullptr;
  spill.readBackSize = 0;
}

void close_spill_file(TW_SPILL& spill) {
  if (spill.stream) std::fclose(spill.stream);
  spill.stream = nullptr;
  spill.length = spill.readPos = 0;
}

}  // namespace

bool tw_strip_entry(TIFFIMG* img, uint32_t s, STRIPENTRY* entry) {
  STRIPINFO* si = img ? img->stripInfo : nullptr;
  if (!si || !si->state || !si->stripTable) return false;
  TW_STRIPTABLE& t = si->state->table;
  if (!t.windowed) {
    if (s >= si->stripTableEntries) return false;
    *entry = si->stripTable[s];
    return true;
  }
  if (s >= t.entries) return false;
  for (uint16_t w = 0; w < t.windows; ++w) {
    if (t.held[w] && s >= t.first[w] && s - t.first[w] < t.held[w]) {
      *entry = si->stripTable[static_cast<size_t>(w) * t.windowSize + (s - t.first[w])];
      return true;
    }
  }
  // Strips are reached in order in each plane: the plane's window is read
  // from this strip on.
  const uint32_t plane = t.perPlane ? s / t.perPlane : 0;
  const uint16_t w = static_cast<uint16_t>(plane % t.windows);
  if (!load_window(img, w, s)) return false;
  *entry = si->stripTable[static_cast<size_t>(w) * t.windowSize];
  return true;
}

uint16_t tw_rows_per_group(uint32_t rowBytes) {
  if (rowBytes == 0 || rowBytes > TW_CHUNK_SIZE) return 1;
  return static_cast<uint16_t>(TW_CHUNK_SIZE / rowBytes);
}

uint16_t tw_rows_per_write(uint32_t rowBytes, uint32_t imageLength) {
  constexpr uint32_t kWriteBlock = 64 * 1024;
  if (rowBytes == 0) return 1;
  uint32_t rows = (kWriteBlock + rowBytes - 1) / rowBytes;
  if (rows > imageLength) rows = imageLength;
  if (rows > 0xFFFF) rows = 0xFFFF;
  return static_cast<uint16_t>(rows ? rows : 1);
}

void tw_spill_folder(char* out, size_t outsz) {
  const char* v = pf_getenv("TIFF_TEMP");
  if (!v || !*v) v = pf_temp_dir();
  size_t n = std::strlen(v);
  const char* sep = (n && !pf_is_separator(v[n - 1])) ? "/" : "";
  if (pf_append(out, outsz, v, sep) < 0 && outsz) out[0] = '\0';
}

bool tw_open_spill_file(TW_SPILL& spill) {
  char dir[256];
  char path[256];
  tw_spill_folder(dir, sizeof dir);
  spill.stream = pf_create_unique(dir, "STRIPIMG", ".$$$", path, sizeof path);
  if (!spill.stream) {
    tw_report(TW_E_SPILL_CREATE, dir);
    return false;
  }
  pf_remove(path);
  // Blocks go in and rows come out in pieces of their own size: the
  // stream's buffer would only split them into more system calls.
  std::setvbuf(spill.stream, nullptr, _IONBF, 0);
  return true;
}

void tw_spill_set_up(TIFFIMG* img, bool buffers, uint64_t need) {
  TW_SPILL& spill = img->stripInfo->state->spill;
  int16_t failed = buffers ? TW_SPILL_READY : TW_SPILL_NO_ROOM;
  if (!failed) {
    char dir[256];
    tw_spill_folder(dir, sizeof dir);
    const int64_t room = pf_free_space(dir);
    if (room >= 0 && static_cast<uint64_t>(room) < need) failed = TW_SPILL_NO_ROOM;
  }
  if (!failed && !tw_open_spill_file(spill)) failed = TW_SPILL_NO_FILE;
  if (failed) {
    spill.failed = failed;
    twSpillFailed = 1;
  }
}

bool tw_spill_usable(TIFFIMG* img) {
  const TW_SPILL& spill = img->stripInfo->state->spill;
  if (!spill.failed) return true;
  // A file that could not be made was reported with its folder already.
  if (spill.failed == TW_SPILL_NO_ROOM) tw_report(TW_E_NOMEM_BUFFER);
  return false;
}

void tw_end_codec_rows(TW_STRIPSTATE* st) {
  if (!st->rowsStarted) return;
  st->rowsStarted = 0;
  if (st->codec && st->codec->rows_end) st->codec->rows_end(&st->rowJob);
}

void tw_end_spill(STRIPINFO* si) {
  if (!si || !si->state) return;
  tw_end_codec_rows(si->state);
  si->state->rowsByCodec = 0;
  close_spill_file(si->state->spill);
  forget_spill_buffers(si->state->spill);
}

STRIPINFO* tw_new_strip_info() {
  auto* si = static_cast<STRIPINFO*>(std::calloc(1, sizeof(STRIPINFO)));
  if (!si) return nullptr;
  si->state = static_cast<TW_STRIPSTATE*>(std::calloc(1, sizeof(TW_STRIPSTATE)));
  if (!si->state) {
    std::free(si);
    return nullptr;
  }
  return si;
}

void tw_free_strip_info(STRIPINFO* si) {
  if (!si) return;
  if (TW_STRIPSTATE* st = si->state) {
    tw_end_spill(si);
    tw_band_end(si);
    if (st->codec && st->codec->release && st->codecState) st->codec->release(st->codecState);
    std::free(st);
  }
  std::free(si->stripTable);
  std::free(si->stripBuffer);
  std::free(si->spillBuffer);
  std::free(si);
}

int16_t TwPrepareStrips(TIFFIMG* img) {
  if (!img || !img->stripInfo || !img->stripInfo->state) return -1;
  STRIPINFO* si = img->stripInfo;

  // A first table of one entry.
  if (!new_strip_table(si, 1)) return -1;
  si->state->spill.produced = 0;

  // A created file learns its class here.
  if (tw_is_writable(img) && img->tiffClass == TW_CLASS_UNKNOWN) {
    if (TwGetClass(img, 1) < 0) return -1;
  }

  // The colour table and the row size.
  if (class_layout(img, si) < 0) return -1;

  // A RowsPerStrip of two images or more means the whole image.
  if (img->rowsPerStrip == 0) img->rowsPerStrip = img->imageLength;
  if (img->imageLength && img->rowsPerStrip / img->imageLength > 1) img->rowsPerStrip = img->imageLength;

  // A created file: one entry per strip plus the spare one.
  if (tw_is_writable(img)) {
    if (!new_strip_table(si, static_cast<uint64_t>(img->stripsPerImage) + 1)) {
      tw_report(TW_E_TOO_MANY_STRIPS);
      return -1;
    }
  }

  // A file read with fewer strip positions than strips is malformed: the
  // missing strips would be read from offset 0. One uncompressed strip read
  // straight from the file has its position in the handle; an array listed
  // there instead would itself be taken for the pixels.
  if (!tw_is_writable(img)) {
    si->state->table = TW_STRIPTABLE{};
    if (tw_band_layout(img) < 0) return -1;
    const TAGENTRY* offsets = nullptr;
    const TAGENTRY* counts = nullptr;
    table_tags(img, &offsets, &counts);
    if (offsets && (si->singleStrip || offsets->count < img->stripsPerImage)) {
      tw_report(TW_E_FILE_STRUCT);
      return -1;
    }
  }

  uint32_t maxStrip = 0;
  if (si->singleStrip) {
    // One uncompressed strip, read a row group at a time (or, for a file
    // being created, written a group at a time).
    si->rowsPerBuffer =
        tw_is_writable(img) ? tw_rows_per_write(si->rowBytes, img->imageLength) : tw_rows_per_group(si->rowBytes);
    maxStrip = static_cast<uint32_t>(si->rowsPerBuffer) * si->rowBytes;
  } else {
    // Missing byte counts of strips of the whole width are estimated.
    if (!tw_reads_bands(img)) {
      TAGENTRY* counts = TwFindTag(img, TW_TAG_STRIP_BYTE_COUNTS);
      if (img->stripByteCount == 0 && !counts) {
        img->stripByteCount = si->rowBytes;
        if (img->compression > TW_COMPRESSION_NONE) img->stripByteCount *= img->rowsPerStrip;
      }
      if (img->stripByteCount != 0 && img->stripByteCount < si->rowBytes)
        img->stripByteCount = static_cast<uint32_t>(img->imageWidth) * img->imageLength * si->pixelBytes;
    }
    if (tw_is_writable(img)) {
      // The strip writer fills the table; its first strip starts here.
      si->stripTable[0].offset = img->stripOffset;
      si->stripTable[0].byteCount = img->stripByteCount;
      maxStrip = img->stripByteCount;
    } else if (read_strip_table(img, &maxStrip) < 0) {
      return -1;
    }
  }

  // The strip listing of the trace.
  if (twDebug || twTraceFlag) {
    const char* line = img->tileWidth ? " Tile  %3d : offset %8lX size %8ld Byte\n" : " Strip %3d : offset %8lX size %8ld Byte\n";
    for (uint32_t i = 0; i < img->stripsPerImage; ++i) {
      STRIPENTRY e{0, 0};
      if (!tw_strip_entry(img, i, &e)) e = STRIPENTRY{0, 0};
      tw_printf(line, static_cast<int>(i), static_cast<unsigned long>(e.offset), static_cast<long>(e.byteCount));
    }
    tw_printf(" Max Size  : %lu Byte\n", static_cast<unsigned long>(maxStrip));
  }

  // The strip buffer; a row group always gets a buffer of its own size.
  uint32_t size = maxStrip;
  int16_t chunked = 0;
  if (!si->singleStrip && (maxStrip > TW_ALLOC_LIMIT || (maxStrip & ~0x3FFu) > TW_CHUNK_SIZE)) {
    size = TW_CHUNK_SIZE;
    chunked = 1;
  }
  std::free(si->stripBuffer);
  si->stripBuffer = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  si->stripBufferSize = si->stripBuffer ? size : 0;
  if (!si->stripBuffer) {
    tw_report(TW_E_NOMEM_BUFFER);
    return -1;
  }
  si->state->chunked = chunked;
  twStripChunked = chunked;

  // A created file has no rows written yet.
  if (tw_is_writable(img)) si->rowsWritten = 0;

  // The head layout writes its directory before the image data.
  if (tw_is_writable(img) && (img->flags & TW_IFD_AT_HEAD)) {
    if (TwWriteDirectory(img) < 0) return -1;
  }
  return 0;
}

uint8_t* TwAllocStripImage(TIFFIMG* img) {
  if (!img || !img->stripInfo || !img->stripInfo->state) return nullptr;
  STRIPINFO* si = img->stripInfo;
  TW_STRIPSTATE* st = si->state;
  TW_SPILL& spill = st->spill;

  // An earlier spill set-up is forgotten.
  tw_end_spill(si);
  spill.produced = 0;
  st->image = nullptr;
  st->imageSize = 0;

  // One row, or one decoded strip.
  const uint64_t need = si->singleStrip ? si->rowBytes : static_cast<uint64_t>(si->rowBytes) * img->rowsPerStrip;

  if (twTraceFlag)
    tw_printf("Need strip memory %lu AllocLimit %lu\n", static_cast<unsigned long>(need),
              static_cast<unsigned long>(TW_ALLOC_LIMIT));

  // In memory; a single row is always held in memory, however wide.
  if (need <= TW_ALLOC_LIMIT || si->singleStrip) {
    auto* p = static_cast<uint8_t*>(std::calloc(need ? need : 1, 1));
    if (p) {
      st->image = p;
      st->imageSize = static_cast<uint32_t>(need);
      return p;
    }
  }

  // A codec that hands out a strip's rows as it decodes them needs no more
  // than the row (a file being created and bands have their own ways).
  const TW_CODEC* codec = tw_find_codec(img->compression);
  if (codec && codec->rows_next && !tw_is_writable(img) && !tw_reads_bands(img) && !si->singleStrip) {
    spill.rowBuffer = static_cast<uint8_t*>(std::calloc(si->rowBytes ? si->rowBytes : 1, 1));
    if (spill.rowBuffer) {
      spill.rowBufferSize = si->rowBytes;
      st->rowsByCodec = 1;
      return nullptr;
    }
  }

  // Spill mode: the buffers, a folder with the room of one decoded strip
  // (its file system's free space; the file only ever holds what the
  // decoder produced), and the file. A failed set-up fails the handle's
  // strips from now on.
  spill.rowBuffer = static_cast<uint8_t*>(std::calloc(si->rowBytes ? si->rowBytes : 1, 1));
  spill.rowBufferSize = spill.rowBuffer ? si->rowBytes : 0;
  si->spillBufferSize = static_cast<uint16_t>(TW_CHUNK_SIZE);
  if (!si->spillBuffer) si->spillBuffer = static_cast<uint8_t*>(std::calloc(TW_CHUNK_SIZE, 1));
  tw_spill_set_up(img, spill.rowBuffer && si->spillBuffer, need);
  return nullptr;
}

void TwFreeStripImage(TIFFIMG* img, uint8_t* image) {
  TW_STRIPSTATE* st = img && img->stripInfo ? img->stripInfo->state : nullptr;
  if (st && image && image == st->image) {
    st->image = nullptr;
    st->imageSize = 0;
  }
  std::free(image);
  if (st && st->spill.rowBuffer) tw_end_spill(img->stripInfo);
}

uint8_t* TwAllocRgbRow(TIFFIMG* img) {
  if (!img) return nullptr;
  uint32_t size = static_cast<uint32_t>(img->imageWidth) * 3;
  if (size > TW_ALLOC_LIMIT) return nullptr;
  return static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
}

void TwFreeRgbRow(uint8_t* row) { std::free(row); }
