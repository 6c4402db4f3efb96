// The numbers TIFF itself defines, by name: tag IDs, data types and
// compression codes, and the size of one value of each type. The whole
// suite uses these names in code (tables keyed by tag ID keep the numbers).
#pragma once

#include <cstdint>

// ---- tag IDs ----
enum : uint16_t {
  TW_TAG_NEW_SUBFILE_TYPE = 254,
  TW_TAG_SUBFILE_TYPE = 255,
  TW_TAG_IMAGE_WIDTH = 256,
  TW_TAG_IMAGE_LENGTH = 257,
  TW_TAG_BITS_PER_SAMPLE = 258,
  TW_TAG_COMPRESSION = 259,
  TW_TAG_PHOTOMETRIC = 262,
  TW_TAG_FILL_ORDER = 266,
  TW_TAG_DOCUMENT_NAME = 269,
  TW_TAG_IMAGE_DESCRIPTION = 270,
  TW_TAG_MAKE = 271,
  TW_TAG_MODEL = 272,
  TW_TAG_STRIP_OFFSETS = 273,
  TW_TAG_SAMPLES_PER_PIXEL = 277,
  TW_TAG_ROWS_PER_STRIP = 278,
  TW_TAG_STRIP_BYTE_COUNTS = 279,
  TW_TAG_MIN_SAMPLE_VALUE = 280,
  TW_TAG_MAX_SAMPLE_VALUE = 281,
  TW_TAG_X_RESOLUTION = 282,
  TW_TAG_Y_RESOLUTION = 283,
  TW_TAG_PLANAR_CONFIG = 284,
  TW_TAG_T4_OPTIONS = 292,
  TW_TAG_T6_OPTIONS = 293,
  TW_TAG_RESOLUTION_UNIT = 296,
  TW_TAG_SOFTWARE = 305,
  TW_TAG_DATE_TIME = 306,
  TW_TAG_ARTIST = 315,
  TW_TAG_HOST_COMPUTER = 316,
  TW_TAG_PREDICTOR = 317,
  TW_TAG_COLOR_MAP = 320,
  TW_TAG_TILE_WIDTH = 322,
  TW_TAG_TILE_LENGTH = 323,
  TW_TAG_TILE_OFFSETS = 324,
  TW_TAG_TILE_BYTE_COUNTS = 325,
  TW_TAG_EXTRA_SAMPLES = 338,
  TW_TAG_SAMPLE_FORMAT = 339,
  TW_TAG_JPEG_TABLES = 347,
  TW_TAG_JPEG_PROC = 512,
  TW_TAG_LIBRARY_BANNER = 33432,  // the Copyright tag, which the writer fills with the library's name
};

// ---- data types ----
enum : uint16_t {
  TW_TYPE_BYTE = 1,
  TW_TYPE_ASCII = 2,
  TW_TYPE_SHORT = 3,
  TW_TYPE_LONG = 4,
  TW_TYPE_RATIONAL = 5,
  TW_TYPE_SBYTE = 6,
  TW_TYPE_UNDEFINED = 7,
  TW_TYPE_SSHORT = 8,
  TW_TYPE_SLONG = 9,
  TW_TYPE_SRATIONAL = 10,
  TW_TYPE_FLOAT = 11,
  TW_TYPE_DOUBLE = 12,
};

// Bytes of one value of a TIFF data type, 0 for codes outside 1..12.
constexpr uint32_t tw_type_size(uint16_t type) {
  switch (type) {
    case TW_TYPE_BYTE:
    case TW_TYPE_ASCII:
    case TW_TYPE_SBYTE:
    case TW_TYPE_UNDEFINED:
      return 1;
    case TW_TYPE_SHORT:
    case TW_TYPE_SSHORT:
      return 2;
    case TW_TYPE_LONG:
    case TW_TYPE_SLONG:
    case TW_TYPE_FLOAT:
      return 4;
    case TW_TYPE_RATIONAL:
    case TW_TYPE_SRATIONAL:
    case TW_TYPE_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// ---- compression codes ----
enum : uint16_t {
  TW_COMPRESSION_UNSET = 0,  // read as uncompressed
  TW_COMPRESSION_NONE = 1,
  TW_COMPRESSION_CCITT_MH = 2,  // modified Huffman, every row byte-aligned
  TW_COMPRESSION_CCITT_G3 = 3,
  TW_COMPRESSION_CCITT_G4 = 4,
  TW_COMPRESSION_LZW = 5,
  TW_COMPRESSION_OJPEG = 6,  // the JPEG of TIFF 6.0, section 22
  TW_COMPRESSION_JPEG = 7,
  TW_COMPRESSION_DEFLATE = 8,
  TW_COMPRESSION_CCITT_MH_WORD = 32771,  // modified Huffman, rows word-aligned
  TW_COMPRESSION_PACKBITS = 32773,
  TW_COMPRESSION_DEFLATE_OLD = 32946,
};
