// The records of an image handle: the directory entries, the tag values
// handed out, the tag data of a file being created, the strip layout and
// the handle itself. Programs that look inside a handle include this
// header; the operations on it are in tagwork.h.
#pragma once

#include <cstdint>

#include "tagwork.h"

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
  uint32_t stripsPerImage;  // strips (or tiles) in the file, every sample plane's counted
  int16_t lzwPredictor;     // the rows handed to the converters are differenced along the row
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
  // reader: TileWidth and TileLength of a tiled image, 0 for strips; the
  // rows of one row of tiles are then RowsPerStrip
  uint32_t tileWidth;
  uint32_t tileLength;
  // reader: each tile's rows are differenced on their own, and the tile
  // reader undoes it as it places them (lzwPredictor is then 0)
  int16_t tilePredictor;
};

// Whether the handle's file is being created or updated (written), and
// whether it is an existing file being read (read or update mode).
inline bool tw_is_writable(const TIFFIMG* img) { return (img->flags & 0x2) != 0; }
inline bool tw_reads_file(const TIFFIMG* img) { return (img->flags & 0x1) != 0; }
