// The records of an open image and the library-wide state of TAGWORK.
// The library serves one image at a time: the state below is shared by all
// operations and reset by every TwOpen.
#pragma once

#include <cstdint>
#include <cstring>

#include "tagwork.h"
#include "tw_platform.h"

struct PF_OUTPUT;

// One directory entry in memory. `value` holds the entry's four value bytes
// as the number b0 + b1*2^8 + b2*2^16 + b3*2^24, where b0..b3 are the bytes
// in their file positions once decoded: for inline SHORT the first value is
// the low-addressed half (bits 0-15) and the second the high half (bits
// 16-31); for inline BYTE/ASCII/SBYTE/UNDEFINED byte i of the entry is bits
// 8i..8i+7; inline LONG/FLOAT and offsets are the whole 32-bit number.
struct TAGENTRY {
  uint16_t tag;        // 0xFFFF in the list sentinel
  uint16_t type;       // 1..12
  uint32_t count;
  int16_t inlineFlag;  // 1: values held in `value`; 0: `value` is a file offset
  uint32_t value;
  TAGENTRY* prev;
  TAGENTRY* next;
};

inline uint16_t tw_value_half(const TAGENTRY* e, int i) {
  return static_cast<uint16_t>(i == 0 ? (e->value & 0xFFFFu) : (e->value >> 16));
}
inline uint8_t tw_value_byte(const TAGENTRY* e, int i) {
  return static_cast<uint8_t>((e->value >> (8 * i)) & 0xFFu);
}
inline uint32_t tw_value_from_bytes(const uint8_t b[4]) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A tag's values loaded into memory; the caller releases it with TwFreeTag.
struct TAGIMG {
  uint16_t count;    // low 16 bits of the entry's count
  uint16_t type;
  uint32_t* values;  // SHORT, LONG: one slot per value; RATIONAL: two per value
  uint8_t* bytes;    // BYTE, ASCII: count + 1 bytes, zero-terminated
};

// One block of out-of-line tag data of a file being created.
struct TAGDATA {
  uint16_t tag;
  uint32_t count;
  uint16_t type;
  void* data;  // private copy in host byte order; null in the sentinel
  TAGDATA* prev;
  TAGDATA* next;
};

struct TW_STRIPSTATE;  // the reading state of the strip layer (strip/tw_strip.h)

struct STRIPENTRY {
  uint32_t offset;  // absolute file position, headerBase added
  uint32_t byteCount;
};

struct STRIPINFO {
  int16_t singleStrip;
  int16_t needFill;
  STRIPENTRY* stripTable;
  uint8_t* stripBuffer;
  uint8_t* spillBuffer;
  uint16_t spillBufferSize;
  uint32_t pixelBytes;
  uint32_t rowBytes;
  uint16_t extraSamples;
  uint16_t rowInBuffer;
  uint16_t rowsBuffered;
  uint16_t rowsPerBuffer;
  uint16_t rowsWritten;
  // bookkeeping of this implementation
  uint32_t stripTableEntries;  // entries allocated in stripTable
  uint32_t stripBufferSize;    // bytes allocated in stripBuffer
  TW_STRIPSTATE* state;        // source, sink, spill file and codec state of the handle
};

struct TIFFIMG {
  int fd;
  int16_t byteOrder;  // 0 = "II", 128 = "MM"
  uint16_t flags;
  int16_t entryCount;
  int16_t tiffClass;
  int16_t headerBase;
  int16_t ifdCount;
  uint32_t ifdOffset;
  uint32_t nextIfdOffset;
  uint16_t samplesPerPixel;
  uint16_t bitsPerSample;
  uint16_t photometric;
  uint16_t compression;
  uint32_t stripOffset;
  uint32_t rowsPerStrip;
  uint32_t stripByteCount;
  uint16_t imageWidth;
  uint16_t imageLength;
  double xResolution;
  double yResolution;
  uint16_t minSampleValue;
  uint16_t maxSampleValue;
  uint32_t colorMapOffset;
  uint16_t fillOrder;
  uint16_t planarConfig;
  int16_t hasColorMap;
  uint8_t cutLevel;
  uint16_t convLevels;
  uint16_t convMode;
  TAGENTRY* tagList;
  TAGDATA* tagDataList;
  uint32_t tagDataBytes;
  uint16_t tagDataSize;
  uint16_t* clutRed;
  uint16_t* clutGreen;
  uint16_t* clutBlue;
  uint16_t stripsPerImage;
  int16_t lzwPredictor;
  int16_t lowNibbleFirst;
  STRIPINFO* stripInfo;
  uint16_t* reduceTables;  // 2048-byte work area (1024 16-bit entries)
  // writer: NewSubfileType of the image being created
  uint32_t newSubfileType;
  // number of entries in each of the three colour tables
  uint16_t clutEntries;
  // reader: the first directory gave PhotometricInterpretation
  int16_t hasPhotometric;
  // a created file: its all-or-nothing output record (fd is its descriptor)
  PF_OUTPUT* output;
};

// Whether the handle's file is being created or updated (written), and
// whether it is an existing file being read (read or update mode).
inline bool tw_is_writable(const TIFFIMG* img) { return (img->flags & 0x2) != 0; }
inline bool tw_reads_file(const TIFFIMG* img) { return (img->flags & 0x1) != 0; }

// Reads `count` numbers of `width` bytes (2 or 4) in the file's byte order
// from the file's current position, a block at a time, and hands each to
// store(i, value). False when the file ends first.
template <class Store>
bool tw_read_numbers(TIFFIMG* img, uint32_t count, uint32_t width, Store store) {
  uint8_t buf[4096];
  const uint32_t perBlock = sizeof buf / width;
  for (uint32_t done = 0; done < count;) {
    const uint32_t k = count - done < perBlock ? count - done : perBlock;
    const long want = static_cast<long>(k * width);
    if (pf_read(img->fd, buf, static_cast<size_t>(want)) != want) return false;
    for (uint32_t i = 0; i < k; ++i) {
      const uint8_t* p = buf + i * width;
      store(done + i, width == 2 ? TwGet16(p, img->byteOrder) : TwGet32(p, img->byteOrder));
    }
    done += k;
  }
  return true;
}

// The bytes of eight white and eight black pixels in a decoded bilevel row:
// those of the bilevel colour table when the image is of class B (white is
// the byte whose pixels the table shows as 255), else 0x00 and 0xFF.
void tw_bilevel_fill_bytes(const TIFFIMG* img, uint8_t* white, uint8_t* black);

// The three colour tables of a handle (lib/colour/tw_clut.cpp): frees them
// (clutEntries 0), or replaces them by zero-filled ones of n entries
// (reports "CLUT用ﾒﾓﾘが確保できません" and leaves them null on failure).
void tw_free_clut(TIFFIMG* img);
int16_t tw_alloc_clut(TIFFIMG* img, uint32_t n);

// Positions the descriptor of a file being created at `pos`: true when it
// is there, or when the output is a device that ignores positions (the null
// device of a dry run); false when the seek failed (a pipe).
bool tw_seek_output(TIFFIMG* img, int64_t pos);

// ---- library-wide state (tw_state.cpp) ----
extern int16_t twIoError;       // 0, -1; the raw reader also sets 1
extern int16_t twTraceFlag;     // strip listing switch (TwSetTrace)
extern int16_t twConvertBits;   // conversion option bits (TwConvertOptions)
extern int16_t twTagImgCount;   // TAGIMG handed out and not released
extern int16_t twStripChunked;  // the image prepared last reads its strips in chunks
extern int16_t twDebug;         // decoder and strip debug traces; 0 and never set
extern int16_t twSpillFailed;   // a spill set-up has failed; never cleared

// Resets the state above at open (everything but twSpillFailed and the
// printer).
void tw_reset_library_state();

// ---- row conversion (lib/colour/tw_rowconv.cpp) ----
// Combiner for extra samples, or null for none; set by select_row_converter.
typedef void (*TW_ALPHA_COMBINER)(uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t alpha,
                                  uint16_t background);
extern TW_ALPHA_COMBINER alpha_combiner;
// Nibble order of 4-bit samples: each is tw_high_nibble or tw_low_nibble.
typedef uint8_t (*TW_NIBBLE)(uint8_t value);
uint8_t tw_high_nibble(uint8_t value);
uint8_t tw_low_nibble(uint8_t value);
extern TW_NIBBLE first_nibble;
extern TW_NIBBLE second_nibble;
extern const uint8_t ramp5[32];  // 5-bit to 8-bit intensity ramp
// Whether the stored rows of the prepared image already are its RGB rows:
// 8-bit RGB, three samples, no differencing, and a transfer table that
// leaves every value as it is. Such rows need no pass through a converter.
bool tw_rows_are_rgb(const TIFFIMG* img);
void row_1bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_2bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_4bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_8bit_clut(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_rgb8(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_rgba4(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_towns32k(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_cmyk(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_1bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_2bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_4bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void row_8bit_index(TIFFIMG* img, const uint8_t* in, uint8_t* out);
