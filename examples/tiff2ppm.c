/* tiff2ppm: writes the first image of a TIFF file as a binary PPM image,
 * through the installed TAGWORK library.
 *
 *   tiff2ppm in.tif out.ppm      (out.ppm "-": standard output)
 *
 * Build it against an installed library with
 *   cc -std=c99 tiff2ppm.c $(pkg-config --cflags --libs tagwork) -o tiff2ppm
 * or with CMake from this folder (see CMakeLists.txt). */
#include <stdio.h>
#include <string.h>

#include <tagwork/tagwork.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tiff2ppm in.tif out.ppm\n");
    return 1;
  }
  TIFFIMG* img = TwOpen(argv[1], TW_MODE_READ);
  if (!img) return 2; /* the library said why on standard error */
  int16_t cls = TwGetClass(img, 1);
  if (cls < 0) {
    TwClose(img);
    return 2;
  }
  const unsigned width = TwImageWidth(img);
  const unsigned length = TwImageLength(img);
  fprintf(stderr, "%s: %u x %u, %s, %s compression (%u)\n", argv[1], width, length, TwClassName(cls),
          TwCompressionName(img), (unsigned)TwImageCompression(img));

  const int toStdout = strcmp(argv[2], "-") == 0;
  FILE* out = toStdout ? stdout : fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    TwClose(img);
    return 2;
  }
  int ok = fprintf(out, "P6\n%u %u\n255\n", width, length) > 0;
  TW_ROWREADER rows;
  if (ok && TwBeginRows(&rows, img, TW_ROWS_RGB) == 0) {
    const uint8_t* row;
    while (ok && (row = TwNextRow(&rows)) != NULL) ok = fwrite(row, 3, width, out) == width;
  }
  ok = ok && rows.status == TW_ROWS_DONE;
  TwEndRows(&rows);
  TwClose(img);
  if ((toStdout ? fflush(out) : fclose(out)) != 0) ok = 0;
  if (!ok) {
    fprintf(stderr, "tiff2ppm: %s could not be converted\n", argv[1]);
    if (!toStdout) remove(argv[2]);
    return 2;
  }
  return 0;
}
