// TAGAUDIT: the directory dump and the conformance checker.
#pragma once

#include <cstdint>

#include "tagwork.h"
#include "tw_image.h"

// ---- the dump ----
// Prints the first directory of the file; level 0 the entry table, 1 also
// the values stored at an offset, 2 the table and the palette. Returns the
// number of entries, TA_DUMP_NOT_MADE when no table could be printed (file
// missing, not TIFF, directory unreadable), or TA_DUMP_CUT when the dump
// stopped part-way.
constexpr int TA_DUMP_NOT_MADE = -1;
constexpr int TA_DUMP_CUT = -2;
int dump(const char* fileName, int level);

// ---- the checker ----
// Options word: bits 0-7 message style (0 plain, 1 joking), bit 8 quiet
// (class, IFD position and byte order go into the result), bit 9 run the
// TIFF 6.0 validity step.
constexpr uint16_t TA_OPT_QUIET = 0x100;
constexpr uint16_t TA_OPT_VALIDITY = 0x200;
int16_t check_tiff_file(const char* path, uint16_t options);

// A message pair: [0] plain, [1] joking.
struct MSGPAIR {
  const char* text[2];
};

// Shared by the check steps (checker.cpp).
extern int16_t check_output;
void print_entry_line(const TAGENTRY* e);
void print_tag_line(uint16_t id);
void print_lost_line(uint16_t id);
void print_warning(const MSGPAIR& m, int style);
void print_error(const MSGPAIR& m, int style);
// The style index used to pick a text: 1 for the joking texts, 0 for
// everything else (a style without texts of its own prints the plain ones).
inline int style_index(int style) { return style == 1 ? 1 : 0; }

// The four bytes of an entry's value field in the order they are stored
// in the file.
void entry_field_bytes(const TIFFIMG* img, const TAGENTRY* e, uint8_t out[4]);

// An entry of a type TIFF 6.0 does not know: the raw reader lists it
// without values (the type 0 entry without a count keeps its value field).
inline bool entry_without_values(const TAGENTRY* e) { return tw_type_size(e->type) == 0 && !e->inlineFlag; }

// The first value of a tag as a 32-bit number, loaded with TwLoadTag.
// Returns 0 and sets *found to 0 when the tag is absent or cannot be loaded.
uint32_t first_tag_value(TIFFIMG* img, uint16_t id, int* found);

// The check steps (correlation.cpp, validity.cpp).
void check_correlation(TIFFIMG* img, int32_t* errors, int32_t* warnings, int style);
void check_validity(TIFFIMG* img, int32_t* errors, int32_t* warnings, int style);
