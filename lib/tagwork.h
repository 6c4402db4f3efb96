// TAGWORK 1.30: the TIFF 6.0 library of the suite. The operations the
// programs call; the records of a handle, for programs that look inside
// one, are in tw_image.h. What other programs may use (opening, the image's
// size and class, the row reader, closing) is declared, with C linkage, in
// the installed header tagwork/tagwork.h, which comes first here.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tagwork/tagwork.h"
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

constexpr int16_t TW_ORDER_INTEL = 0;
constexpr int16_t TW_ORDER_MOTOROLA = 128;

constexpr uint32_t TW_ALLOC_LIMIT = 65535;
constexpr uint32_t TW_CHUNK_SIZE = 20480;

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
// followed by the folder in which the spill file could not be made
inline constexpr const char TW_E_SPILL_CREATE[] = "作業用ﾌｧｲﾙが作成できません %s";

// ---- messages and diagnostics ----
extern TW_PRINTER TwReport;  // every library message goes through it
// Formats a UTF-8 message (converted to the console's encoding first) and
// passes it to TwReport, installing the default printer when none is set.
void tw_report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The I/O error flag: 0, or -1 after a number read or write failed (the raw
// directory reader also sets 1). Callers test it after a batch of reads or
// writes, since -1 is also a valid number.
extern int16_t twIoError;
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

// ---- opening and closing (TwOpen, TwClose: tagwork/tagwork.h) ----
// A file opened with TW_MODE_CREATE is written to a temporary beside its
// name and takes the name's place only at a successful TwClose; until then
// (and after any failure) an earlier file of that name is untouched.
// TwClose frees the handle. A created file is finished first (in the tail
// layout its directory is written and the header pointed at it) and put in
// place: -1 when any of that failed, the file then being removed; 0
// otherwise.
// Frees the handle without finishing a created file, which is removed: for
// a conversion that failed part-way.
void TwDiscard(TIFFIMG* img);
int16_t build_transfer_clut(TIFFIMG* img, double gamma);
void TwClearTagList(TIFFIMG* img);

// ---- image class (TwGetClass, TwClassName, TwCompressionName: tagwork/tagwork.h) ----

// ---- strips ----
int16_t TwPrepareStrips(TIFFIMG* img);
uint8_t* TwAllocStripImage(TIFFIMG* img);
void TwFreeStripImage(TIFFIMG* img, uint8_t* image);
uint8_t* TwAllocRgbRow(TIFFIMG* img);
void TwFreeRgbRow(uint8_t* row);
int16_t TwDecodeStrip(TIFFIMG* img, uint16_t strip, uint8_t* image);
uint8_t* TwGetRow(TIFFIMG* img, uint16_t row, uint8_t* image);

// ---- the row reader: every row of an image, in order ----
// The one way a reading program takes an image (TW_ROWREADER, TwBeginRows,
// TwNextRow, TwEndRows: tagwork/tagwork.h): it walks the strips and their
// rows, decodes and converts, and stops for one reason only, which `status`
// gives. In the index modes of TwConvertOptions TW_ROWS_RGB rows hold the
// sample values instead of colours.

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
// The place in the strip buffer where row `row` of the strip being written
// goes: a row packed there is written without being copied. Null when the
// buffer has no room for it (TwWriteRow then fails too).
uint8_t* TwRowArea(TIFFIMG* img, uint16_t row);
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
