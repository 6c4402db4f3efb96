// rawtotag: raw 24-bit RGB (Q0) or DJP images to TIFF. Shared state of the
// command line, the side-file probe, the row readers and the converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr const char RAWTOTAG_NAME[] = "RAWTOTAG v1.15";
inline constexpr size_t RT_NAME_MAX = 1024;  // file names, with the NUL
inline constexpr size_t RT_ARTIST_MAX = 100;  // bytes of the artist name

// The class the converter chooses itself from the DJP type (-CA).
inline constexpr int16_t RT_CLASS_AUTO = 0;

// ---- settings of the command line ----
struct RT_SETTINGS {
  uint16_t byteOrderFlag = 0x80;  // 0x80: MM (default), 0: II
  uint16_t layoutFlag = 0x20;     // 0x20: directory at the end, 0x40: at the head
  int16_t tiffClass = 5;          // TW_CLASS_R, or RT_CLASS_AUTO
  uint16_t fillOrder = 1;
  int sampleBits = 8;
  int whiteIsZero = 0;
  int listHistogram = 0;
  int reduceMode = 0;  // 0: 4 x 4 dither, 1: p-tile(1), 2: p-tile(2)
  char artist[RT_ARTIST_MAX + 1] = {};
};
extern RT_SETTINGS rt_settings;

// ---- side files and row readers ----
enum : int { RT_SIDE_FAL = 0, RT_SIDE_IPR = 1, RT_SIDE_DJP = 2, RT_SIDE_NONE = 3, RT_SIDE_PNM = 4 };

struct RT_SIDE {
  int result = RT_SIDE_NONE;
  uint16_t width = 640;
  uint16_t height = 400;
  long third = 0;  // the third and fourth numbers of .FAL/.IPR files, kept unused
  long fourth = 0;
  int pnmKind = 0;  // RT_SIDE_PNM: 6 (P6, RGB rows) or 5 (P5, grey rows)
};

extern uint16_t djp_type;
extern uint8_t djp_palette[256][3];
// Reads the side file of `input` (.FAL, .IPR, then .DJP beside it).
int probe_side_file(const char* input, RT_SIDE* side);
// Reads one side file of its kind; 0 when it was read.
int read_fal_file(const char* path, RT_SIDE* side);
int read_ipr_file(const char* path, RT_SIDE* side);
int read_djp_file(const char* path, RT_SIDE* side);
// A PNM input: "-" (standard input) or a name ending in .ppm, .pgm or .pnm
// in any case; 1 or 0.
int rt_is_pnm_input(const char* name);
// Reads the header of a binary PNM image from `in`, leaving the stream at
// its first row: P6 or P5, maxval 255, 1 to 65535 columns and rows. For P5
// the palette becomes the grey ramp. 0, or -1 for any other form or a
// malformed header.
int read_pnm_header(FILE* in, RT_SIDE* side);
inline constexpr const char RT_MSG_PNM_FORM[] = "対応していないPNM形式です";

// Rows of index bytes (DJP types 0 and 8, P5) become RGB rows of n pixels:
// the palette's colours, or the index in the red byte (for Class P, whose
// packers take the index from there). RGB rows are taken as they are.
typedef void (*RT_ROW_EXPANDER)(const uint8_t* stored, size_t n, uint8_t* rgb);
void expand_index_row_as_rgb(const uint8_t* stored, size_t n, uint8_t* rgb);
void expand_index_row_as_index(const uint8_t* stored, size_t n, uint8_t* rgb);

// ---- conversion ----
struct TIFFIMG;
// 0, -1 on failure, or RT_REFUSED when the options do not fit the image
// (nothing was created).
inline constexpr int RT_REFUSED = 1;
int convert_raw_image(const char* input, const char* output, uint16_t flags, int16_t tiffClass);
int16_t set_text_tags(TIFFIMG* img);
void default_artist(char* artist);
// Whether the class has the grey tables the p-tile pre-scan needs.
int rt_class_has_grey_tables(int16_t tiffClass);
// Console lines shared by the command line and the converter.
inline constexpr const char RT_MSG_COMBINATION[] = "このｵﾌﾟｼｮﾝの組み合わせではTIFFﾌｧｲﾙを作成できません";
