/* The calls into libjpeg, each under its own setjmp: libjpeg reports a
 * fatal error by a longjmp back to the glue function that made the call,
 * which then returns failure. Only C frames lie between the two, so no
 * cleanup of the callers is ever skipped. */
#ifndef TW_JPEG_GLUE_H
#define TW_JPEG_GLUE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct twj twj;

/* The next bytes of the stream: sets *data and returns their number, 0
 * when the stream has ended. The bytes stay valid until the next call. */
typedef size_t (*twj_more_fn)(void* ctx, const unsigned char** data);

enum {
  TWJ_RAW = 0,          /* the components as stored */
  TWJ_YCBCR_TO_RGB = 1, /* three YCbCr components converted to RGB */
  TWJ_CMYK = 2          /* four inks; a stream with an Adobe marker is inverted */
};

/* A decompressor, or NULL when it cannot be had. */
twj* twj_create(void);
void twj_destroy(twj* j);
/* Reads a stream of tables only (JPEGTables); 0, or -1. */
int twj_tables(twj* j, const unsigned char* data, size_t size);
/* Reads the header of an image's stream and starts its decompression;
 * 0, or -1. Then width, height and components are those of its rows, and
 * inverted is 1 when the rows hold Adobe's inverted inks. */
int twj_start(twj* j, twj_more_fn more, void* ctx, int colour, unsigned* width, unsigned* height,
              int* components, int* inverted);
/* Reads the next row into row; 1, 0 when no row is left, -1 on an error. */
int twj_row(twj* j, unsigned char* row);
/* Warnings of damaged data since twj_start (a premature end of the data,
 * a bad code), not counting the end of the input itself. */
unsigned twj_damage(const twj* j);
/* Ends the image; the tables stay for the next. */
void twj_finish(twj* j);

#ifdef __cplusplus
}
#endif

#endif
