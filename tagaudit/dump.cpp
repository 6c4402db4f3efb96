// The directory dump: the entry table of the first IFD, the values stored
// at an offset, and the palette of a palette image.
#include <cstring>

#include "tagaudit.h"
#include "tw_console.h"

namespace {

// Prints the first directory of a TIFF file as a table, then optional sections chosen by the bits
// of level. The entry point opens the image, reads the directory and walks the tag list, where an
// inline value is formatted on the spot and a value at an offset is only marked "Yes". The offset
// section loads those values later, one tag at a time. The palette section comes last because it
// drops the tag list the other steps walk. Once the image is open, each way out closes it.
const char kSeparator[] = "-------+-------------------------------------------------------------------\n";

// Formats the inline values of e into text; -1 for a type that cannot be
// shown (reported).
int format_inline(const TIFFIMG* img, const TAGENTRY* e, char* text, size_t size) {
  // The raw bytes serve the byte and ASCII cases, where file order matters; the numeric cases read
  // the decoded value instead. A result of -1 makes the caller end the whole dump, not just this
  // row.
  uint8_t b[4];
  entry_field_bytes(img, e, b);
  switch (e->type) {
    case 0:
      tw_snprintf(text, size, "Unknown");
      return 0;
    case TW_TYPE_BYTE: case TW_TYPE_SBYTE: case TW_TYPE_UNDEFINED:
      tw_snprintf(text, size, "%02x %02x %02x %02x", b[0], b[1], b[2], b[3]);
      return 0;
    case TW_TYPE_ASCII: {
      // Four characters can fill the field without a NUL, so the fifth, zeroed byte ends the
      // string.
      char s[5] = {};
      std::memcpy(s, b, 4);
      tw_snprintf(text, size, "%4s", s);
      return 0;
    }
    case TW_TYPE_SHORT:
      tw_snprintf(text, size, "%u, %u", static_cast<unsigned>(tw_value_half(e, 0)),
                  static_cast<unsigned>(tw_value_half(e, 1)));
      return 0;
    case TW_TYPE_LONG:
      tw_snprintf(text, size, "%lu", static_cast<unsigned long>(e->value));
      return 0;
    case TW_TYPE_SLONG:
      // The step through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF prints as -1,
      // not 4294967295.
      tw_snprintf(text, size, "%ld", static_cast<long>(static_cast<int32_t>(e->value)));
      return 0;
    case TW_TYPE_FLOAT: {
      float f;
      uint32_t v = e->value;
      // Copies the bit pattern rather than converting the number: 0x3F800000 shows as 1.00.
      std::memcpy(&f, &v, sizeof f);
      tw_snprintf(text, size, "%12.2f", static_cast<double>(f));
      return 0;
    }
    // These types take eight bytes and cannot fit the four-byte field, so an inline entry of this
    // kind is contradictory.
    case TW_TYPE_RATIONAL: case TW_TYPE_SRATIONAL: case TW_TYPE_DOUBLE:
      tw_report(TW_E_INTERNAL);
      return -1;
    default:
      tw_report(TW_E_TYPE);
      tw_report("data type is [%4x]\n", static_cast<unsigned>(e->type));
      return -1;
  }
}

void print_values(const TAGIMG* t) {
  // The ten spaces match the width of "Data(s) : ", so continued rows line up under the first.
  const char* more = "\n          ";
  switch (t->type) {
    case TW_TYPE_BYTE:
      if (!t->bytes) break;
      for (unsigned i = 0; i < t->count; ++i) {
        tw_printf("%02x ", static_cast<unsigned>(t->bytes[i]));
        if (i % 16 == 15) tw_printf("%s", more);
      }
      break;
    case TW_TYPE_ASCII:
      if (t->bytes) tw_printf("%s\n", reinterpret_cast<const char*>(t->bytes));
      break;
    case TW_TYPE_SHORT:
      if (!t->values) break;
      for (unsigned i = 0; i < t->count; ++i) {
        tw_printf("%04x ", static_cast<unsigned>(t->values[i]));
        if (i % 8 == 7) tw_printf("%s", more);
      }
      break;
    case TW_TYPE_LONG:
      if (!t->values) break;
      for (unsigned i = 0; i < t->count; ++i) {
        tw_printf("%08lx ", static_cast<unsigned long>(t->values[i]));
        if (i % 5 == 4) tw_printf("%s", more);
      }
      break;
    case TW_TYPE_RATIONAL: {
      if (!t->values || t->count % 32768 == 0) break;
      // The loader sizes the pair block in 16 bits: print only the pairs it holds.
      unsigned slots = static_cast<uint16_t>(2u * t->count);
      // With 40000 pairs, 80000 wraps to 14464 slots, so 7232 pairs are printed. Multiples of
      // 32768 wrap to zero slots and have already left above.
      unsigned pairs = t->count < slots / 2 ? t->count : slots / 2;
      for (unsigned i = 0; i < pairs; ++i) {
        tw_printf("%ld / %ld", static_cast<long>(static_cast<int32_t>(t->values[2 * i])),
                  static_cast<long>(static_cast<int32_t>(t->values[2 * i + 1])));
        tw_printf("%s", more);
      }
      break;
    }
    default:
      break;
  }
}

void dump_offset_tags(TIFFIMG* img) {
  tw_printf("\n%20.20s<< OffsetTag Dump >>\n", "");
  TAGENTRY* sentinel = img->tagList;
  for (TAGENTRY* e = sentinel->next; e != sentinel; e = e->next) {
    // Inline values already stand in the table, and the colour map is left to the palette section.
    if (e->inlineFlag || e->tag == TW_TAG_COLOR_MAP || entry_without_values(e)) continue;
    TAGIMG* t = TwLoadTag(img, e->tag);
    if (!t) continue;  // the loader has said why
    tw_printf("Tag %4x: %s \n", static_cast<unsigned>(e->tag), TwTagName(&e->tag));
    tw_printf("Data(s) : ");
    print_values(t);
    tw_printf("\n");
    // The loaded values belong to this loop and are released before the next tag.
    TwFreeTag(t);
  }
}

int bits_of_palette_class(int16_t cls) {
  switch (cls) {
    case TW_CLASS_P1: return 1;
    case TW_CLASS_P2: return 2;
    case TW_CLASS_P4: return 4;
    default: return 8;
  }
}

void dump_palette(TIFFIMG* img) {
  if (img->bitsPerSample > 8) return;  // never for a palette class
  int max = (1 << img->bitsPerSample) - 1;
  int16_t bits = static_cast<int16_t>(bits_of_palette_class(img->tiffClass));
  if (build_colour_map_clut(img, bits, bits, bits) == -1) return;
  if (!img->clutRed || !img->clutGreen || !img->clutBlue) return;
  int last = max;
  // A shorter table limits the rows: 8 bits give max 255, but 16 entries stop at index 15. Zero
  // entries leave the limit at max.
  if (img->clutEntries != 0 && img->clutEntries - 1 < last) last = img->clutEntries - 1;
  tw_printf("\n << Color Index Map (Index Level 0 - %3d) >>\n", max);
  for (int i = 0; i <= last; ++i)
    tw_printf(" %3d | %3d %3d %3d\n", i, img->clutRed[i], img->clutGreen[i], img->clutBlue[i]);
}

}  // namespace

int dump(const char* fileName, int level) {
  TIFFIMG* img = TwOpen(fileName, TW_MODE_READ);
  if (!img) {
    tw_report(TW_E_OPEN_FAILED);
    return TA_DUMP_NOT_MADE;
  }
  int n = TwReadIfdRaw(img, 1);
  if (n == -1) {
    TwClose(img);
    return TA_DUMP_NOT_MADE;
  }

  tw_printf("%2d IFD |     %d TAG(s) exist.\n", 1, n);
  tw_printf("%s", kSeparator);
  tw_printf("Tag No.|  ID  Type  Size  Offset   Data(s)    Tag Name  \n");
  tw_printf("%s", kSeparator);

  TAGENTRY* sentinel = img->tagList;
  int number = 0;
  // The list is circular: reaching the sentinel again ends the walk, and an empty list prints no
  // rows.
  for (TAGENTRY* e = sentinel->next; e != sentinel; e = e->next, ++number) {
    tw_printf("    %2d | %4X   %d   %4d", number, static_cast<unsigned>(e->tag),
              static_cast<int>(e->type), static_cast<int>(static_cast<int16_t>(e->count)));
    // Must be tested before inlineFlag, which is also false for these entries and would print
    // "Yes".
    if (entry_without_values(e)) {
      tw_printf("%22s", "");  // neither at an offset nor inline: nothing to show
    } else if (!e->inlineFlag) {
      tw_printf("   Yes                ");
    } else {
      // Large enough for the longest float, about 43 characters; the column then shows at most 12,
      // which "65535, 65535" fills exactly.
      char text[64];
      if (format_inline(img, e, text, sizeof text) == -1) {
        tw_printf("\n");
        TwClose(img);
        return TA_DUMP_CUT;
      }
      tw_printf("   No    %-12.12s ", text);
    }
    tw_printf("%s\n", TwTagName(&e->tag));
  }
  tw_printf("%s", kSeparator);

  if (level & 1) dump_offset_tags(img);
  if (level & 2) {
    // Entry pointers from the table walk must not be used after this, so the offset section has to
    // run earlier.
    TwClearTagList(img);
    if (TwGetClass(img, 0) == -1) {
      tw_report(TW_E_UNSUPPORTED);
      TwClose(img);
      return TA_DUMP_CUT;
    }
    if (img->tiffClass >= TW_CLASS_P1 && img->tiffClass <= TW_CLASS_P8) dump_palette(img);
  }
  TwClose(img);
  return n;
}
