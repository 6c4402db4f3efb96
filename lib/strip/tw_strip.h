// The strip layer's own records: the reading state of one handle (source,
// sink, spill file, codec state), hung on its STRIPINFO, and the operations
// the other layers call on it (open and close, the strip writer's end of a
// strip).
#pragma once

#include <cstdint>
#include <cstdio>

#include "tw_codec.h"

// How the spill set-up of a handle failed; any failure fails every
// TwDecodeStrip of the handle.
enum : int16_t {
  TW_SPILL_READY = 0,
  TW_SPILL_NO_ROOM = 1,     // no memory for its buffers, or the folder lacks the room of one strip
  TW_SPILL_NO_FILE = 2,     // the file could not be created (reported with its folder)
};

// The spill file of a handle: one decoded strip too large for memory,
// written through spillBuffer and read back a row group at a time. The
// file has no name: it is removed as soon as it is created, and the open
// stream is all that holds it, so nothing is left behind however the
// program ends.
struct TW_SPILL {
  uint8_t* rowBuffer;  // one row handed out by TwGetRow; set: spill mode
  uint32_t rowBufferSize;
  uint8_t* readBack;   // row group read back from the file
  uint32_t readBackSize;
  FILE* stream;        // the open file (read-write)
  int16_t failed;      // TW_SPILL_*
  uint64_t limit;      // decoded bytes of one strip; the sink drops the rest
  uint64_t produced;   // bytes the sink has taken for the current strip
  uint64_t length;     // bytes of the current strip held in the file
  uint64_t readPos;    // bytes of the current strip read back so far
  uint32_t rowsOut;    // rows of the current strip handed out
};

// One array of the strip table as the directory lists it: the values held
// in the entry itself, or `count` numbers of `width` bytes at `at`.
struct TW_TABLE_ARRAY {
  uint32_t count;
  uint32_t at;
  uint16_t width;   // 2 for SHORT values, 4 otherwise
  int16_t inlined;  // the values are `held`
  uint32_t held[2];
};

// The strip table of an image being read: where its offsets and byte
// counts are in the file and which of them STRIPINFO::stripTable holds. A
// table that fits one block is read whole when the strips are laid out;
// a longer one is read in windows from the strip that is reached, one
// window for each sample plane (at most TW_TABLE_WINDOWS), so that memory
// stays the same however many strips there are.
constexpr uint16_t TW_TABLE_WINDOWS = 8;
struct TW_STRIPTABLE {
  uint32_t entries;        // strips (or tiles) the table describes
  uint32_t base;           // headerBase, added to every offset
  TW_TABLE_ARRAY offsets;
  TW_TABLE_ARRAY counts;
  int16_t figured;         // no byte counts in the file: `per` for each strip, `last` for the last
  uint32_t per;
  uint32_t last;
  int16_t windowed;        // stripTable holds windows, not the whole table
  uint16_t windows;
  uint32_t windowSize;     // entries of each window
  uint32_t perPlane;       // strips of one sample plane: a strip's plane picks its window
  uint32_t first[TW_TABLE_WINDOWS];  // the first strip each window holds
  uint32_t held[TW_TABLE_WINDOWS];   // strips it holds, 0 for none
};

// An image read a row of blocks at a time: its tiles, or the strips of its
// separate sample planes (a block is then one plane's strip). Each band is
// a row of blocks across the image in every plane, decoded whole into
// memory or, when too large for memory, into the spill file, and its rows
// are handed out from there (the planes' samples put side by side).
struct TW_BANDS {
  int16_t active;          // the image is read by bands
  uint16_t planes;         // 1, or SamplesPerPixel for separate planes
  uint16_t sampleBytes;    // bytes of one sample of a separate plane (1 or 2)
  uint16_t blockSamples;   // samples of a pixel in a block (SamplesPerPixel, or 1 for planes)
  uint32_t blockWidth;     // pixels in a row of a block
  uint32_t blockLength;    // rows of a block
  uint32_t blockRowBytes;  // bytes of a stored row of a block
  uint32_t planeRowBytes;  // bytes of a row of one plane across the image
  uint32_t across;         // blocks across the image, in one plane
  uint32_t down;           // bands in the image
  uint32_t bandRows;       // rows of a band but the last one (at most ImageLength)
  // The band in memory: each plane's rows in blocks of rowsPerChunk rows.
  uint8_t** chunks;        // planes x chunksPerPlane blocks, null in spill mode
  uint32_t chunksPerPlane;
  uint32_t rowsPerChunk;
  // The band in the spill file of the handle (TW_SPILL::stream): plane p's
  // row r at (p x bandRows + r) x planeRowBytes; rows are gathered into
  // `pending` before they are written.
  FILE* spill;
  uint8_t* pending;
  uint32_t pendingSize;
  uint64_t pendingAt;      // file position of pending's first byte
  uint32_t pendingBytes;
  uint8_t* planeRow;       // one plane's row read back from the spill file
  uint8_t* row;            // the row handed out (planes side by side, or read back)
  uint8_t* discard;        // takes the part of a tile row past the image's right edge
  // The current band.
  uint32_t band;
  uint32_t rows;           // its rows
  uint32_t rowsDone;       // rows every one of its blocks produced
  uint32_t failedBlock;    // the block that could not be read or decoded
};

// Everything the reading road keeps between calls for one handle. Created
// zero-filled with its STRIPINFO (all zero is the state before the first
// strip) and freed with it.
struct TW_STRIPSTATE {
  TW_SOURCE source;
  TW_SINK sink;
  TW_SPILL spill;
  uint8_t* image;          // the strip image handed out by TwAllocStripImage
  uint32_t imageSize;      // its size in bytes
  int16_t chunked;         // strips are read through the 20480-byte chunk buffer
  uint64_t stripBytes;     // decoded bytes of the current strip: rows past them were never produced
  uint32_t groupBytes;     // bytes the last row group of a single strip brought
  const TW_CODEC* codec;   // the codec that owns codecState
  void* codecState;
  TW_STRIPTABLE table;     // where the strip table of a file being read comes from
  TW_BANDS bands;          // tiles and separate planes
  uint64_t bandMemory;     // the most a band may take in memory; 0: the library's limit
  // Strips too large for a strip image, of a codec that hands their rows
  // out one at a time (TW_CODEC::rows_next): no spill file; the rows are
  // taken in order into the spill record's row buffer. rowJob is the job
  // of the strip being read, when rowsStarted.
  int16_t rowsByCodec;
  int16_t rowsStarted;
  TW_STRIPJOB rowJob;
};

// A zero-filled STRIPINFO with its reading state, or null when memory is
// short; and its release (spill file, codec state, table and buffers).
STRIPINFO* tw_new_strip_info();
void tw_free_strip_info(STRIPINFO* si);

// Ends the spill set-up of the handle: closes and deletes the spill file
// and frees its buffers; ends the reading of a strip row by row.
void tw_end_spill(STRIPINFO* si);
// Ends the strip whose rows the codec hands out, if one is being read.
void tw_end_codec_rows(TW_STRIPSTATE* st);

// The strip table entry of strip (or tile) s of a file being read, from
// the table in memory or a window read from the file as it is reached;
// false when the table has no such entry or it cannot be read.
bool tw_strip_entry(TIFFIMG* img, uint32_t s, STRIPENTRY* entry);

// Decodes block `index` of the strip table (a strip, a tile, a plane's
// strip) of `width` pixels, rows of `rowBytes` bytes and `rows` rows into
// the handle's sink, which the caller has set up: 0, or -1 when it could
// not be read or decoded.
int16_t tw_decode_block(TIFFIMG* img, uint32_t index, uint32_t width, uint32_t rowBytes, uint32_t rows);

// ---- tiles and separate planes (tw_band.cpp) ----
// Whether the image is read by bands; set by TwPrepareStrips.
inline bool tw_reads_bands(const TIFFIMG* img) {
  return img->stripInfo && img->stripInfo->state && img->stripInfo->state->bands.active;
}
// Lays the bands out from the class and the table (TwPrepareStrips): -1
// after its message when a block's row is too long for one block of memory.
int16_t tw_band_layout(TIFFIMG* img);
// Sets the reading of bands up: the band in memory, or the spill file (a
// failed spill set-up fails the first band). -1 when memory is short.
int16_t tw_band_begin(TIFFIMG* img);
// Decodes band b, every block of every plane: 0, or -1 with the block that
// failed in bands.failedBlock.
int16_t tw_band_decode(TIFFIMG* img, uint32_t b);
// Stored row k of the band just decoded (the planes' samples side by
// side), valid until the next call; null for a row its blocks did not
// produce, or that cannot be read back.
const uint8_t* tw_band_row(TIFFIMG* img, uint32_t k);
// Frees what tw_band_begin set up (also twice).
void tw_band_end(STRIPINFO* si);

// Rows in one row group (single-strip reading, spill read-back): as many
// whole rows as fit the chunk size, and at least one (a row wider than the
// chunk is a group of its own).
uint16_t tw_rows_per_group(uint32_t rowBytes);
// Rows of a file being created gathered before one write: at least 64 KiB
// (a row at a time would cost a system call for every few KiB), but never
// more rows than the image has, so that a small image keeps a small buffer.
uint16_t tw_rows_per_write(uint32_t rowBytes, uint32_t imageLength);

// The folder of the spill file: TIFF_TEMP, else TMP, else TMPDIR, else
// /tmp (a variable set to nothing names no folder); a value without a
// trailing separator gets "/".
void tw_spill_folder(char* out, size_t outsz);
// Creates the spill file of the handle in the spill folder and removes its
// name at once; false, after reporting the folder, when it cannot be made.
bool tw_open_spill_file(TW_SPILL& spill);
// Sets the spill file of the handle up for `need` bytes: a folder with the
// room (its file system's free space) and the file; the buffers the caller
// needs are there when `buffers`. A failure marks the spill record, and
// every strip or band the handle then decodes fails.
void tw_spill_set_up(TIFFIMG* img, bool buffers, uint64_t need);
// False, after its message, when the spill set-up of the handle failed.
bool tw_spill_usable(TIFFIMG* img);
// Creates the spill file of the handle when it is not open yet and
// positions it at its start for the rows of a new strip; 0, or -1.
int tw_spill_begin_write(TIFFIMG* img);
// Writes what waits in the spill buffer and makes the file's content final
// for the strip just decoded.
void tw_spill_end_write(TIFFIMG* img);
