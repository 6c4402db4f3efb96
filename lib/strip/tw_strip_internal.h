// State shared by the strip layer (tw_strip.cpp) and the strip decoding
// (tw_decode.cpp): the strip image handed out last and the spill file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tw_private.h"

struct TW_SPILL {
  uint8_t* image;         // strip image handed out by TwAllocStripImage
  uint32_t imageSize;     // its size in bytes
  uint8_t* rowBuffer;     // one row handed out by TwGetRow; set: spill mode
  uint32_t rowBufferSize;
  uint8_t* readBack;      // row group read back from the spill file
  uint32_t readBackSize;
  FILE* stream;           // the open spill file (read-write)
  int16_t open;           // stream is open
  uint64_t limit;         // decoded bytes of one strip; the sink drops the rest
  uint64_t produced;      // bytes the sink has taken for the current strip
  uint64_t length;        // bytes of the current strip held in the file
  uint64_t readPos;       // bytes of the current strip read back so far
};

extern TW_SPILL twSpill;
extern char twSpillPath[256];

// Rows in one row group (single-strip reading, spill read-back): as many
// whole rows as fit the chunk size, and at least one (a row wider than the
// chunk is a group of its own).
uint16_t tw_rows_per_group(uint32_t rowBytes);

// The folder of the spill file: TIFF_TEMP, else TMP, else the current
// folder; a value without a trailing separator gets "/".
void tw_spill_folder(char* out, size_t outsz);
// Closes the spill stream and deletes its file, if any.
void tw_spill_close_and_delete();
// Creates the spill file of this run when it is not open yet and positions
// it at its start for the rows of a new strip; 0, or -1.
int tw_spill_begin_write();
// Writes what waits in the spill buffer and makes the file's content final
// for the strip just decoded.
void tw_spill_end_write();
