/* TAGWORK 1.30: reading TIFF 6.0 images from C and C++ programs.
 *
 * The library reads one image at a time, one strip and one row at a time,
 * in constant memory. A client opens the file, detects the image class
 * (which also reads the first directory), asks for the size and the
 * compression, takes the rows as 24-bit RGB through the row reader and
 * closes the file:
 *
 *   TIFFIMG* img = TwOpen("scan.tif", TW_MODE_READ);
 *   if (img && TwGetClass(img, 1) >= 0) {
 *     TW_ROWREADER rows;
 *     const uint8_t* row;
 *     if (TwBeginRows(&rows, img, TW_ROWS_RGB) == 0)
 *       while ((row = TwNextRow(&rows)) != NULL)
 *         ... TwImageWidth(img) x 3 bytes: red, green, blue ...
 *     ... rows.status is TW_ROWS_DONE, or says what failed ...
 *     TwEndRows(&rows);
 *   }
 *   if (img) TwClose(img);
 *
 * Failures are reported through one printer (by default a line on the
 * standard error stream) and returned as -1 or a null pointer.
 *
 * This header is C99 and C++: the functions have C linkage. Link with
 * `pkg-config --libs tagwork`, or in CMake with find_package(Tagwork) and
 * the target Tagwork::tagwork. */
#ifndef TAGWORK_TAGWORK_H
#define TAGWORK_TAGWORK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The handle of one open image file; its fields are the library's own. */
typedef struct TIFFIMG TIFFIMG;

/* ---- opening ---- */
enum {
  TW_MODE_READ = 1,   /* read an existing file */
  TW_MODE_CREATE = 2, /* create a file (the suite's own writer) */
  TW_MODE_UPDATE = 3,
  TW_IFD_AT_END = 0x20,  /* created files: directory after the image */
  TW_IFD_AT_HEAD = 0x40, /* created files: directory at offset 8 */
  TW_MOTOROLA = 0x80     /* created files: big-endian ("MM") */
};

/* ---- image classes, as TwGetClass returns them ---- */
enum {
  TW_CLASS_UNKNOWN = 0,
  TW_CLASS_B = 1, /* bilevel */
  TW_CLASS_G2 = 2,
  TW_CLASS_G4 = 3,
  TW_CLASS_G8 = 4, /* grey, 2, 4 or 8 bits */
  TW_CLASS_R = 5,  /* full colour RGB */
  TW_CLASS_P1 = 6,
  TW_CLASS_P2 = 7,
  TW_CLASS_P4 = 8,
  TW_CLASS_P8 = 9, /* palette, 1, 2, 4 or 8 bits */
  TW_CLASS_TOWNS16 = 10,
  TW_CLASS_TOWNS256 = 11,
  TW_CLASS_TOWNS32K = 12,
  TW_CLASS_S = 13, /* separated CMYK */
  TW_CLASS_Y = 14, /* YCbCr: recognised, not converted */
  TW_CLASS_LAB = 15 /* CIELAB: recognised, not converted */
};

/* ---- messages ---- */
/* Every library message goes to the installed printer (one line of text,
 * in the console's encoding); it returns the printer just installed. */
typedef void (*TW_PRINTER)(const char* message);
TW_PRINTER TwSetErrorPrinter(TW_PRINTER printer);
/* The default printer: "(TAGWORK v1.30.0) message" on standard error. */
void TwDefaultPrinter(const char* message);
/* 0x00011E00 for 1.30.0: major << 16 | minor << 8 | patch. */
uint32_t TwVersion(void);

/* ---- opening, the image and closing ---- */
/* Opens a TIFF file (TW_MODE_READ) and reads its header; null on failure. */
TIFFIMG* TwOpen(const char* path, uint16_t flags);
/* Reads the first directory and returns the class code (TW_CLASS_...).
 * mode 1 refuses, with a message and -1, what cannot be decoded (another
 * compression, a layout or sample size the library does not read); mode 0
 * only classifies. */
int16_t TwGetClass(TIFFIMG* img, int16_t mode);
/* The name of a class code ("Class R", "Class P 4 BitsSample"...). */
const char* TwClassName(int16_t code);
/* The image's size and Compression value, once TwGetClass has read them. */
uint16_t TwImageWidth(const TIFFIMG* img);
uint16_t TwImageLength(const TIFFIMG* img);
uint16_t TwImageCompression(const TIFFIMG* img);
/* The name of the image's compression ("Un", "PackBits", "LZW"...). */
const char* TwCompressionName(TIFFIMG* img);
/* Frees the handle and everything it holds; 0, or -1 when a created file
 * could not be finished. */
int16_t TwClose(TIFFIMG* img);

/* ---- the row reader: every row of an image, in order ---- */
/* What the reader hands out. */
enum {
  TW_ROWS_RGB = 0,   /* TwImageWidth x 3 bytes of 8-bit red, green, blue */
  TW_ROWS_STORED = 1 /* the row as stored in the file */
};

/* Where the reader stands (TW_ROWREADER.status). */
enum {
  TW_ROWS_READING = 0,      /* a row was handed out; more may follow */
  TW_ROWS_DONE = 1,         /* all rows were handed out */
  TW_ROWS_NO_CONVERTER = 2, /* the image's class has no conversion to RGB */
  TW_ROWS_NO_LAYOUT = 3,    /* the strips could not be laid out */
  TW_ROWS_NO_MEMORY = 4,    /* the output row could not be had */
  TW_ROWS_BAD_STRIP = 5,    /* strip `strip` could not be read or decoded */
  TW_ROWS_BAD_ROW = 6,      /* row `rowInStrip` of strip `strip` could not be had */
  TW_ROWS_CUT_SHORT = 7     /* the strips ended before the image did */
};

/* A row converter: one stored row in, TwImageWidth x 3 bytes of RGB out. */
typedef void (*TW_ROWCONV)(TIFFIMG* img, const uint8_t* in, uint8_t* out);

typedef struct TW_ROWREADER {
  /* for the caller to read */
  int16_t status;
  uint32_t row;        /* rows handed out so far */
  uint32_t strip;      /* the strip being read; for tiles and separate planes the
                        * row of tiles (of strips), and after TW_ROWS_BAD_STRIP the
                        * tile or strip of the file that failed */
  uint32_t rowInStrip; /* rows of that strip handed out so far */
  /* the reader's own */
  TIFFIMG* img;
  int16_t form;
  TW_ROWCONV convert; /* null when the stored rows already are the output */
  uint8_t* image;     /* the strip image, null when rows pass through the spill file */
  uint8_t* out;       /* the output row of TW_ROWS_RGB */
  int16_t stripReady; /* strip `strip` is decoded */
} TW_ROWREADER;

/* Sets up the reading of an image whose class is detected (TwGetClass);
 * 0, or -1 with the failure in `status` (the reader then holds nothing). */
int16_t TwBeginRows(TW_ROWREADER* rows, TIFFIMG* img, int16_t form);
/* The next row, valid until the next call; null when the image is done or
 * a failure ended it (`status` says which). */
const uint8_t* TwNextRow(TW_ROWREADER* rows);
/* Releases what TwBeginRows set up (also after a failure, and twice). */
void TwEndRows(TW_ROWREADER* rows);

#ifdef __cplusplus
}
#endif

#endif /* TAGWORK_TAGWORK_H */
