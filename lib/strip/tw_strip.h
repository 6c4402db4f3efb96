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
};

// A zero-filled STRIPINFO with its reading state, or null when memory is
// short; and its release (spill file, codec state, table and buffers).
STRIPINFO* tw_new_strip_info();
void tw_free_strip_info(STRIPINFO* si);

// Ends the spill set-up of the handle: closes and deletes the spill file
// and frees its buffers.
void tw_end_spill(STRIPINFO* si);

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
// Creates the spill file of the handle when it is not open yet and
// positions it at its start for the rows of a new strip; 0, or -1.
int tw_spill_begin_write(TIFFIMG* img);
// Writes what waits in the spill buffer and makes the file's content final
// for the strip just decoded.
void tw_spill_end_write(TIFFIMG* img);
