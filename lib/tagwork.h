// TAGWORK 1.30: the TIFF 6.0 library of the suite. The operations the
// programs call; the records of a handle, for programs that look inside
// one, are in tw_image.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tw_tiff.h"

struct TIFFIMG;
struct TAGENTRY;
struct TAGIMG;
struct TAGDATA;
struct STRIPINFO;

// ---- constants ----
constexpr int TW_VERSION_MAJOR = 1;
constexpr int TW_VERSION_MINOR = 30;
constexpr int TW_VERSION_PATCH = 0;

constexpr uint16_t TW_MODE_READ = 1;
constexpr uint16_t TW_MODE_CREATE = 2;
constexpr uint16_t TW_MODE_UPDATE = 3;
constexpr uint16_t TW_IFD_AT_END = 0x20;
constexpr uint16_t TW_IFD_AT_HEAD = 0x40;
constexpr uint16_t TW_MOTOROLA = 0x80;

constexpr int16_t TW_ORDER_INTEL = 0;
constexpr int16_t TW_ORDER_MOTOROLA = 128;

constexpr uint32_t TW_ALLOC_LIMIT = 65535;
constexpr uint32_t TW_CHUNK_SIZE = 20480;

enum : int16_t {
  TW_CLASS_UNKNOWN = 0,
  TW_CLASS_B = 1,
  TW_CLASS_G2 = 2,
  TW_CLASS_G4 = 3,
  TW_CLASS_G8 = 4,
  TW_CLASS_R = 5,
  TW_CLASS_P1 = 6,
  TW_CLASS_P2 = 7,
  TW_CLASS_P4 = 8,
  TW_CLASS_P8 = 9,
  TW_CLASS_TOWNS16 = 10,
  TW_CLASS_TOWNS256 = 11,
  TW_CLASS_TOWNS32K = 12,
  TW_CLASS_S = 13,
  TW_CLASS_Y = 14,
  TW_CLASS_LAB = 15,
};


// ---- the message table (UTF-8; printed in the console's encoding) ----
inline constexpr const char TW_E_NOMEM_BASE[] = "基本情報を格納するﾒﾓﾘが確保出来ません";
inline constexpr const char TW_E_NOMEM_STRIP[] = "ｽﾄﾘｯﾌﾟ情報を格納するﾒﾓﾘが確保出来ません";
inline constexpr const char TW_E_OPEN_MODE[] = "実装されてないｵｰﾌﾟﾝﾊﾟﾗﾒｰﾀが指定されました";
inline constexpr const char TW_E_NOT_TIFF[] = "このﾌｧｲﾙはTIFFとして認識出来ません";
inline constexpr const char TW_E_NOMEM_IFD[] = "IFDﾘｽﾄを格納するﾒﾓﾘが確保出来ません";
inline constexpr const char TW_E_NOMEM_TAGDATA[] = "Tag ﾃﾞｰﾀﾘｽﾄを格納するﾒﾓﾘが確保出来ません";
inline constexpr const char TW_E_NO_ORDER_MARK[] = "ﾊﾞｲﾄｵｰﾀﾞｰﾏｰｶが検出出来ません";
inline constexpr const char TW_E_HEADER_WRITE[] = "TIFFﾍｯﾀﾞ情報が出力できません";
inline constexpr const char TW_E_BAD_ORDER[] = "未定義のﾊﾞｲﾄｵｰﾀﾞｰが指定されました";
inline constexpr const char TW_E_IFD_POS[] = "IFDの位置が誤っています( %08lX )";
inline constexpr const char TW_E_IFD_STRUCT[] = "IFDの構造が誤っています";
inline constexpr const char TW_E_TAG_ID[] = "Tag ID が読み込めません";
inline constexpr const char TW_E_TYPE[] = "TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません";
inline constexpr const char TW_E_INTERNAL[] = "内部処理にｴﾗｰが発生しました";
inline constexpr const char TW_E_NOMEM_COLORMAP[] = "ColorMapﾊﾞｯﾌｧが確保できません";
inline constexpr const char TW_E_TAG_WRITE[] = "Tag が出力できません";
inline constexpr const char TW_E_COLORMAP_WRITE[] = "ColorMapが出力できません";
inline constexpr const char TW_E_NOMEM_TAGDATA_MAKE[] = "Tag ﾃﾞｰﾀﾘｽﾄを作成するﾒﾓﾘが確保出来ません";
inline constexpr const char TW_E_WRITE[] = "ﾌｧｲﾙへ書き出し出来ません";
inline constexpr const char TW_E_OUTPUT_LAYOUT[] = "出力ﾌｧｲﾙの構成が異常です";
inline constexpr const char TW_E_TAGIMG_LEAK[] = "未解放のTAGIMG構造体が存在します。ﾌﾟﾛｸﾞﾗﾑを確認してください";
inline constexpr const char TW_E_NO_COLORMAP[] = "ColorMapは登録されてません";
inline constexpr const char TW_E_CANNOT_SHOW[] = "この形式のﾃﾞｰﾀは表示出来ません";
inline constexpr const char TW_E_COLORMAP_READ[] = "ColorMapが読み込めません";
inline constexpr const char TW_E_COLORMAP_SHORT[] = "ColorMapが途中で終わっています";
inline constexpr const char TW_E_NOMEM_CLUT[] = "CLUT用ﾒﾓﾘが確保できません";
inline constexpr const char TW_E_TOO_MANY_STRIPS[] = "strip数が多すぎます。このﾌｧｲﾙは変換できません";
inline constexpr const char TW_E_FILE_STRUCT[] = "fileの構造に異常があるか、内部でｴﾗｰが発生しました";
inline constexpr const char TW_E_NOMEM_BUFFER[] = "内部ﾊﾞｯﾌｧが取得できません";
inline constexpr const char TW_E_BITS[] = "指定されたbit数には対応していません";
inline constexpr const char TW_E_CLUT_RULES[] = "CLUTの構造が TIFF Rev6.0 の規約からはずれています";
inline constexpr const char TW_E_TAG_TYPE[] = "この形式のTAGはｻﾎﾟｰﾄしてません";
inline constexpr const char TW_E_TAG_STRUCT[] = "Tagの構造が誤っています";
inline constexpr const char TW_E_COMPRESSION[] = " %sで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません";
inline constexpr const char TW_E_UNSUPPORTED[] = "この形式のTIFFには対応していません";
inline constexpr const char TW_E_COMPRESSED_OUTPUT[] = "圧縮ｲﾒｰｼﾞ出力にはまだ対応していません";
inline constexpr const char TW_E_OPEN_FAILED[] = "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません";

// ---- messages and diagnostics ----
typedef void (*TW_PRINTER)(const char* message);
extern TW_PRINTER TwReport;  // every library message goes through it
TW_PRINTER TwSetErrorPrinter(TW_PRINTER printer);
void TwDefaultPrinter(const char* message);
// Formats a UTF-8 message (converted to the console's encoding first) and
// passes it to TwReport, installing the default printer when none is set.
void tw_report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The I/O error flag: 0, or -1 after a number read or write failed (the raw
// directory reader also sets 1). Callers test it after a batch of reads or
// writes, since -1 is also a valid number.
extern int16_t twIoError;
uint32_t TwVersion();
void print_library_version();
int16_t TwSetTrace(int16_t on);
int16_t TwConvertOptions(int16_t bits);

// ---- numbers in the file's byte order ----
uint16_t TwRead16(int fd, int16_t order);
uint32_t TwRead32(int fd, int16_t order);
uint16_t TwGet16(const uint8_t* p, int16_t order);
uint32_t TwGet32(const uint8_t* p, int16_t order);
int16_t TwWrite16(int fd, uint16_t value, int16_t order);
int16_t TwWrite32(int fd, uint32_t value, int16_t order);
int16_t TwPut16(uint8_t* p, uint16_t value, int16_t order);
int16_t TwPut32(uint8_t* p, uint32_t value, int16_t order);

// ---- tag dictionary ----
const char* TwTagName(const uint16_t* tagId);

// ---- directory reading ----
int16_t TwReadIfd(TIFFIMG* img, int16_t n);
int16_t TwReadIfdRaw(TIFFIMG* img, int16_t n);
uint32_t TwNextIfd(TIFFIMG* img);

// ---- tag values ----
TAGENTRY* TwFindTag(TIFFIMG* img, uint16_t id);
TAGIMG* TwLoadTag(TIFFIMG* img, uint16_t id);
void TwFreeTag(TAGIMG* t);
int16_t TwGetPredictor(TIFFIMG* img);
uint32_t TwGetT4Options(TIFFIMG* img);
uint32_t TwGetT6Options(TIFFIMG* img);
uint16_t TwGetResolutionUnit(TIFFIMG* img);
int16_t TwGetResolution(TIFFIMG* img);

// ---- opening and closing ----
// A file opened with TW_MODE_CREATE is written to a temporary beside its
// name and takes the name's place only at a successful TwClose; until then
// (and after any failure) an earlier file of that name is untouched.
TIFFIMG* TwOpen(const char* path, uint16_t flags);
// Frees the handle. A created file is finished first (in the tail layout its
// directory is written and the header pointed at it) and put in place: -1
// when any of that failed, the file then being removed; 0 otherwise.
int16_t TwClose(TIFFIMG* img);
// Frees the handle without finishing a created file, which is removed: for
// a conversion that failed part-way.
void TwDiscard(TIFFIMG* img);
int16_t build_transfer_clut(TIFFIMG* img, double gamma);
void TwClearTagList(TIFFIMG* img);

// ---- image class ----
int16_t TwGetClass(TIFFIMG* img, int16_t mode);
const char* TwCompressionName(TIFFIMG* img);
const char* TwClassName(int16_t code);

// ---- strips ----
int16_t TwPrepareStrips(TIFFIMG* img);
uint8_t* TwAllocStripImage(TIFFIMG* img);
void TwFreeStripImage(TIFFIMG* img, uint8_t* image);
uint8_t* TwAllocRgbRow(TIFFIMG* img);
void TwFreeRgbRow(uint8_t* row);
int16_t TwDecodeStrip(TIFFIMG* img, uint16_t strip, uint8_t* image);
uint8_t* TwGetRow(TIFFIMG* img, uint16_t row, uint8_t* image);

// A row converter: one stored row in, ImageWidth x 3 bytes of RGB out.
typedef void (*TW_ROWCONV)(TIFFIMG* img, const uint8_t* in, uint8_t* out);

// ---- the row reader: every row of an image, in order ----
// The one way a reading program takes an image: it walks the strips and
// their rows, decodes and converts, and stops for one reason only, which
// `status` gives. Usage:
//   TW_ROWREADER rows;
//   if (TwBeginRows(&rows, img, TW_ROWS_RGB) == 0)
//     while (const uint8_t* row = TwNextRow(&rows)) ... use ImageWidth x 3 bytes ...
//   ... rows.status is TW_ROWS_DONE, or says what failed ...
//   TwEndRows(&rows);

// What the reader hands out.
enum : int16_t {
  // ImageWidth x 3 bytes of 8-bit red, green and blue; the sample values
  // instead of colours in the index modes of TwConvertOptions.
  TW_ROWS_RGB = 0,
  // The row as stored: rowBytes bytes in the file's sample layout.
  TW_ROWS_STORED = 1,
};

// Where the reader stands (TW_ROWREADER::status).
enum : int16_t {
  TW_ROWS_READING = 0,       // a row was handed out; more may follow
  TW_ROWS_DONE = 1,          // all ImageLength rows were handed out
  TW_ROWS_NO_CONVERTER = 2,  // the image's class has no row converter
  TW_ROWS_NO_LAYOUT = 3,     // the strips could not be laid out (TwPrepareStrips)
  TW_ROWS_NO_MEMORY = 4,     // the output row could not be had
  TW_ROWS_BAD_STRIP = 5,     // strip `strip` could not be read or decoded
  TW_ROWS_BAD_ROW = 6,       // row `rowInStrip` of strip `strip` could not be had
  TW_ROWS_CUT_SHORT = 7,     // the strips ended before ImageLength rows
};

struct TW_ROWREADER {
  // for the caller to read
  int16_t status;
  uint32_t row;         // rows handed out so far
  uint16_t strip;       // the strip being read
  uint32_t rowInStrip;  // rows of that strip handed out so far
  // the reader's own
  TIFFIMG* img;
  int16_t form;
  TW_ROWCONV convert;   // null when the stored rows already are the output
  uint8_t* image;       // the strip image, null when rows pass through the spill file
  uint8_t* out;         // the output row of TW_ROWS_RGB
  int16_t stripReady;   // strip `strip` is decoded
};

// Sets up the reading of an image whose class is detected (TwGetClass):
// the row converter (TW_ROWS_RGB), the strips, the strip image and the
// output row. 0, or -1 with the failure in `status`; the reader then holds
// nothing and TwNextRow hands out nothing.
int16_t TwBeginRows(TW_ROWREADER* rows, TIFFIMG* img, int16_t form);
// The next row, valid until the next call; null when the image is done or
// a failure ended it (`status` says which).
const uint8_t* TwNextRow(TW_ROWREADER* rows);
// Releases what TwBeginRows set up (also after a failure, and twice).
void TwEndRows(TW_ROWREADER* rows);

// ---- colour tables ----
int16_t build_colour_map_clut(TIFFIMG* img, int16_t redBits, int16_t greenBits, int16_t blueBits);
int16_t build_grey_clut(TIFFIMG* img, int16_t bits);
int16_t build_bilevel_clut(TIFFIMG* img);
int16_t build_towns16_clut(TIFFIMG* img);
int16_t build_towns256_clut(TIFFIMG* img);
int16_t build_inverse_table(TIFFIMG* img);

// ---- row conversion to RGB ----
TW_ROWCONV select_row_converter(TIFFIMG* img);
int16_t TwConvertMode(TIFFIMG* img);
void alpha_combine(uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t alpha, uint16_t background);

// ---- tag setting (files being created) ----
int16_t TwSetTag(TIFFIMG* img, uint16_t tag, uint16_t type, uint32_t count, const void* data);
int16_t TwSetImageSize(TIFFIMG* img, uint16_t width, uint16_t length);
int16_t TwSetSampleLayout(TIFFIMG* img, uint16_t bitsPerSample, uint16_t samplesPerPixel, uint16_t planar);
int16_t TwSetPlanarConfig(TIFFIMG* img, uint16_t planar);
int16_t TwSetPhotometric(TIFFIMG* img, uint16_t photometric);
int16_t TwSetCompression(TIFFIMG* img, uint16_t compression);
int16_t TwSetSoftware(TIFFIMG* img, const char* text);
int16_t TwSetHostComputer(TIFFIMG* img, const char* text);
int16_t TwSetArtist(TIFFIMG* img, const char* text);
int16_t TwSetDateTime(TIFFIMG* img, const char* text);
int16_t TwSetResolution(TIFFIMG* img, double x, double y, uint16_t unit);
int16_t TwSetImageClass(TIFFIMG* img, int16_t tiffClass, uint16_t width, uint16_t length);

// ---- directory writing ----
int16_t TwWriteDirectory(TIFFIMG* img);

// ---- strip writing ----
int16_t TwWriteRow(TIFFIMG* img, uint16_t row, const uint8_t* data);
int16_t TwFinishStrip(TIFFIMG* img, uint16_t strip, uint8_t* image);

// ---- sample packing ----
typedef void (*TW_PACKER)(TIFFIMG* img, const uint8_t* in, uint8_t* out);
TW_PACKER TwSelectPacker(TIFFIMG* img);
void TwPackBilevel(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void TwPackGrey4(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void TwPackGrey8(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void TwPackRgb(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void TwPackPalette4(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void TwPackPalette8(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void TwPackCmyk(TIFFIMG* img, const uint8_t* in, uint8_t* out);
void TwAddHistogram(TIFFIMG* img, const uint8_t* in);

// ---- colour map writing ----
int16_t TwSetColorMap(TIFFIMG* img, const uint8_t* triplets);

// ---- property report ----
int16_t print_image_report(const char* path, int16_t level);
void print_sample_ranges(TIFFIMG* img);
