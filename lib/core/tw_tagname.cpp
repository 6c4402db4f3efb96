// Tag names for people: the dump, the checker and the property report
// print them. Known tags have their TIFF 6.0 names; IDs without a name in
// the two ranges 254-511 and 512-768 are named by their ID in upper-case
// hexadecimal ("12C", "20A"). Every name is static and stays valid.
#include <array>

#include "tw_core.h"

namespace {

// The bounds set both the size of kMainNames (341 - 254 + 1 = 88 slots) and the index, id -
// kMainFirst. An entry added or dropped in the middle of the table would shift the names of all
// later IDs.
constexpr uint16_t kMainFirst = 254;  // 0xFE
constexpr uint16_t kMainLast = 341;   // 0x155
// The second table has 532 - 512 + 1 = 21 slots and is indexed in the same way from 512.
constexpr uint16_t kJpegFirst = 512;  // 0x200
constexpr uint16_t kJpegLast = 532;   // 0x214
// The hexadecimal range spans both name tables, the gap 342 to 511 between them and the IDs 533 to
// 768 after them, so an empty slot in either table has a name to fall back on.
constexpr uint16_t kHexFirst = 254;
constexpr uint16_t kHexLast = 768;

// nullptr: no name of its own, the hexadecimal name is used.
constexpr const char* kMainNames[kMainLast - kMainFirst + 1] = {
    "NewSubfileType",             // 254
    "SubfileType",                // 255
    "ImageWidth",                 // 256
    "ImageLength",                // 257
    "BitsPerSample",              // 258
    "Compression",                // 259
    nullptr,                      // 260
    nullptr,                      // 261
    "PhotometricInterpretation",  // 262
    "Threshholding",              // 263
    "CellWidth",                  // 264
    "CellLength",                 // 265
    "FillOrder",                  // 266
    nullptr,                      // 267
    nullptr,                      // 268
    "DocumentName",               // 269
    "ImageDescription",           // 270
    "Make",                       // 271
    "Model",                      // 272
    "StripOffsets",               // 273
    "Orientation",                // 274
    nullptr,                      // 275
    nullptr,                      // 276
    "SamplesPerPixel",            // 277
    "RowsPerStrip",               // 278
    "StripByteCounts",            // 279
    "MinSampleValue",             // 280
    "MaxSampleValue",             // 281
    "XResolution",                // 282
    "YResolution",                // 283
    "PlanarConfiguration",        // 284
    "PageName",                   // 285
    "XPosition",                  // 286
    "YPosition",                  // 287
    "FreeOffsets",                // 288
    "FreeByteCounts",             // 289
    "GrayResponseUnit",           // 290
    "GrayResponseCurve",          // 291
    "T4 Options",                 // 292
    "T6 Options",                 // 293
    nullptr,                      // 294
    nullptr,                      // 295
    "Resolution Unit",            // 296
    "PageNumber",                 // 297
    nullptr,                      // 298
    nullptr,                      // 299
    nullptr,                      // 300
    "TransferFunction",           // 301
    nullptr,                      // 302
    nullptr,                      // 303
    nullptr,                      // 304
    "Software",                   // 305
    "DateTime",                   // 306
    nullptr,                      // 307
    nullptr,                      // 308
    nullptr,                      // 309
    nullptr,                      // 310
    nullptr,                      // 311
    nullptr,                      // 312
    nullptr,                      // 313
    nullptr,                      // 314
    "Artist",                     // 315
    "HostComputer",               // 316
    "Predictor",                  // 317
    "WhitePoint",                 // 318
    "PrimaryChromaticities",      // 319
    "ColorMap",                   // 320
    "HalftoneHints",              // 321
    "TileWidth",                  // 322
    "TileLength",                 // 323
    "TileOffsets",                // 324
    "TileByteCounts",             // 325
    "BadFaxLines",                // 326
    "CleanFaxData",               // 327
    "ConsecutiveBadFaxLines",     // 328
    nullptr,                      // 329
    nullptr,                      // 330
    nullptr,                      // 331
    "InkSet",                     // 332
    "InkNames",                   // 333
    "NumberOfInks",               // 334
    nullptr,                      // 335
    "DotRange",                   // 336
    "TargetPrinter",              // 337
    "ExtraSamples",               // 338
    "SampleFormat",               // 339
    "SMinSampleValue",            // 340
    "SMaxSampleValue",            // 341
};

// Slots are found by id - kJpegFirst: 530 gives slot 18, "YCbCrSubSampling". A null slot means the
// same as in kMainNames.
constexpr const char* kJpegNames[kJpegLast - kJpegFirst + 1] = {
    "JPEGProc",                     // 512
    "JPEGInterchangeFormat",        // 513
    "JPEGInterchangeFormatLength",  // 514
    "JPEGRestartInterval",          // 515
    nullptr,                        // 516
    "JPEGLosslessPredictors",       // 517
    "JPEGPointTransforms",          // 518
    "JPEGQTable",                   // 519
    "JPEGDCTable",                  // 520
    "JPEGACTable",                  // 521
    nullptr,                        // 522
    nullptr,                        // 523
    nullptr,                        // 524
    nullptr,                        // 525
    nullptr,                        // 526
    nullptr,                        // 527
    nullptr,                        // 528
    "YCbCrCoefficients",            // 529
    "YCbCrSubSampling",             // 530
    "YCbCrPositioning",             // 531
    "ReferenceBlackWhite",          // 532
};

// "FE" .. "300": upper-case hexadecimal names, at most three digits.
using HexName = std::array<char, 4>;
// The table is computed at compile time, 515 names of four bytes. Because it is static, TwTagName
// can return pointers into it that need no freeing and are not overwritten by a later call.
constexpr auto kHexNames = [] {
  std::array<HexName, kHexLast - kHexFirst + 1> t{};
  constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned id = kHexFirst; id <= kHexLast; ++id) {
    HexName& n = t[id - kHexFirst];
    unsigned k = 0;
    // Only 254 and 255 lie below 0x100 and get two digits, "FE" and "FF". ID 300 is 0x12C and
    // takes all three steps: '1', '2', 'C'.
    if (id >= 0x100) n[k++] = digits[(id >> 8) & 0xF];
    n[k++] = digits[(id >> 4) & 0xF];
    n[k++] = digits[id & 0xF];
    // k is 2 or 3 here, so the terminator still fits the four characters of HexName. An upper
    // bound above 0xFFF would need a wider name and another digit step.
    n[k] = '\0';
  }
  return t;
}();

// The index is not checked: id must lie from 254 to 768. TwTagName keeps to this by answering for
// smaller and larger IDs before it calls here.
const char* hex_name(uint16_t id) { return kHexNames[id - kHexFirst].data(); }

}  // namespace

// The special cases come first, then the range tests that keep each table index in bounds, and the
// hexadecimal name is the last resort. The result is never null, so callers can print it directly.
const char* TwTagName(const uint16_t* tagId) {
  if (!tagId) return "Un Defined";
  const uint16_t id = *tagId;
  // This ID lies above kHexLast, so it must be tested before the next line, which would call it
  // "Private".
  if (id == 33432) return "Copyright";
  if (id > kHexLast) return id == 34377 ? "Private(PhotoShop)" : "Private";
  // IDs are at most 768 (0x300) here, and within that limit this bit is set exactly for 512 and
  // above. The index into kJpegNames therefore cannot be negative.
  if (id & 0x200) {
    // The bound is tested before the slot is read, as IDs 533 to 768 lie past the end of the
    // table. ID 522 finds a null slot and becomes "20A"; 533 fails the bound and becomes "215".
    if (id <= kJpegLast && kJpegNames[id - kJpegFirst]) return kJpegNames[id - kJpegFirst];
    return hex_name(id);
  }
  // Only IDs up to 511 reach this line. Those below 254 have neither a table slot nor a
  // hexadecimal name and get the same answer as a null pointer.
  if (id < kMainFirst) return "Un Defined";
  // The same order of tests as for the other table: ID 300 has a null slot and becomes "12C",
  // while 342 is past the end and becomes "156".
  if (id <= kMainLast && kMainNames[id - kMainFirst]) return kMainNames[id - kMainFirst];
  return hex_name(id);
}
