/* The libjpeg glue: error manager, data source and the guarded calls. */
#include "tw_jpeg_glue.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

/* Progressive streams keep every coefficient of the image: past this the
 * stream is refused rather than memory taken without bound. */
#define TWJ_MEMORY_LIMIT (64L * 1024 * 1024)
/* A progressive stream of more scans than any encoder writes is damage. */
#define TWJ_SCAN_LIMIT 1000

struct twj {
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr err;
  struct jpeg_source_mgr src;
  struct jpeg_progress_mgr progress;
  jmp_buf jump;
  twj_more_fn more;
  void* ctx;
  int ended;        /* the input has ended: only the made-up EOI is left */
  unsigned damage;  /* warnings of damaged data */
  unsigned char eoi[2];
};

static twj* of(j_common_ptr cinfo) { return (twj*)cinfo->client_data; }

static void on_error(j_common_ptr cinfo) { longjmp(of(cinfo)->jump, 1); }

/* Nothing is printed; warnings of damage are counted. */
static void on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code != JWRN_JPEG_EOF) of(cinfo)->damage++;
}

static void on_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && ((j_decompress_ptr)cinfo)->input_scan_number > TWJ_SCAN_LIMIT) {
    cinfo->err->msg_code = JERR_BAD_PROGRESSION;
    on_error(cinfo);
  }
}

static void src_init(j_decompress_ptr cinfo) { (void)cinfo; }
static void src_term(j_decompress_ptr cinfo) { (void)cinfo; }

static boolean src_fill(j_decompress_ptr cinfo) {
  twj* j = of((j_common_ptr)cinfo);
  const unsigned char* data = NULL;
  size_t n = j->ended || !j->more ? 0 : j->more(j->ctx, &data);
  if (n == 0) {
    /* The end of the input: an EOI marker ends the data, as libjpeg's
     * own sources do. */
    j->ended = 1;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    j->eoi[0] = 0xFF;
    j->eoi[1] = JPEG_EOI;
    data = j->eoi;
    n = 2;
  }
  j->src.next_input_byte = data;
  j->src.bytes_in_buffer = n;
  return TRUE;
}

static void src_skip(j_decompress_ptr cinfo, long count) {
  twj* j = of((j_common_ptr)cinfo);
  if (count <= 0) return;
  while ((size_t)count > j->src.bytes_in_buffer) {
    count -= (long)j->src.bytes_in_buffer;
    j->src.bytes_in_buffer = 0;
    if (j->ended) return; /* nothing left to skip over */
    src_fill(cinfo);
  }
  j->src.next_input_byte += count;
  j->src.bytes_in_buffer -= (size_t)count;
}

static void feed(twj* j, twj_more_fn more, void* ctx) {
  j->more = more;
  j->ctx = ctx;
  j->ended = 0;
  j->src.next_input_byte = NULL;
  j->src.bytes_in_buffer = 0;
}

/* Creates libjpeg's object in a zero-filled twj; 0, or -1. */
static int init(twj* j) {
  j->cinfo.err = jpeg_std_error(&j->err);
  j->err.error_exit = on_error;
  j->err.emit_message = on_message;
  j->cinfo.client_data = j;
  if (setjmp(j->jump)) {
    jpeg_destroy_decompress(&j->cinfo);
    return -1;
  }
  jpeg_create_decompress(&j->cinfo);
  j->cinfo.mem->max_memory_to_use = TWJ_MEMORY_LIMIT;
  j->src.init_source = src_init;
  j->src.fill_input_buffer = src_fill;
  j->src.skip_input_data = src_skip;
  j->src.resync_to_restart = jpeg_resync_to_restart;
  j->src.term_source = src_term;
  j->cinfo.src = &j->src;
  j->progress.progress_monitor = on_progress;
  j->cinfo.progress = &j->progress;
  return 0;
}

twj* twj_create(void) {
  twj* j = (twj*)calloc(1, sizeof(twj));
  if (j && init(j) < 0) {
    free(j);
    j = NULL;
  }
  return j;
}

void twj_destroy(twj* j) {
  if (!j) return;
  jpeg_destroy_decompress(&j->cinfo);
  free(j);
}

struct table_feed {
  const unsigned char* data;
  size_t size;
};

static size_t table_more(void* ctx, const unsigned char** data) {
  struct table_feed* t = (struct table_feed*)ctx;
  size_t n = t->size;
  *data = t->data;
  t->size = 0;
  return n;
}

int twj_tables(twj* j, const unsigned char* data, size_t size) {
  struct table_feed t;
  t.data = data;
  t.size = size;
  if (setjmp(j->jump)) {
    jpeg_abort_decompress(&j->cinfo);
    return -1;
  }
  feed(j, table_more, &t);
  if (jpeg_read_header(&j->cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) {
    jpeg_abort_decompress(&j->cinfo);
    return -1;
  }
  return 0;
}

int twj_start(twj* j, twj_more_fn more, void* ctx, int colour, unsigned* width, unsigned* height,
              int* components, int* inverted) {
  if (setjmp(j->jump)) {
    jpeg_abort_decompress(&j->cinfo);
    return -1;
  }
  feed(j, more, ctx);
  j->damage = 0;
  if (jpeg_read_header(&j->cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&j->cinfo);
    return -1;
  }
  *inverted = 0;
  if (colour == TWJ_YCBCR_TO_RGB && j->cinfo.num_components == 3) {
    j->cinfo.jpeg_color_space = JCS_YCbCr;
    j->cinfo.out_color_space = JCS_RGB;
  } else if (colour == TWJ_CMYK && j->cinfo.num_components == 4 && j->cinfo.saw_Adobe_marker) {
    /* Adobe's writers store inks inverted, and YCCK when the marker says
     * transform 2. */
    j->cinfo.jpeg_color_space = j->cinfo.Adobe_transform == 2 ? JCS_YCCK : JCS_CMYK;
    j->cinfo.out_color_space = JCS_CMYK;
    *inverted = 1;
  } else {
    /* The components as stored, whatever the markers say. */
    j->cinfo.jpeg_color_space = JCS_UNKNOWN;
    j->cinfo.out_color_space = JCS_UNKNOWN;
  }
  jpeg_start_decompress(&j->cinfo);
  *width = j->cinfo.output_width;
  *height = j->cinfo.output_height;
  *components = j->cinfo.output_components;
  return 0;
}

int twj_row(twj* j, unsigned char* row) {
  JSAMPROW rows[1];
  rows[0] = row;
  if (j->cinfo.output_scanline >= j->cinfo.output_height) return 0;
  if (setjmp(j->jump)) {
    jpeg_abort_decompress(&j->cinfo);
    return -1;
  }
  return jpeg_read_scanlines(&j->cinfo, rows, 1) == 1 ? 1 : 0;
}

unsigned twj_damage(const twj* j) { return j->damage; }

void twj_finish(twj* j) { jpeg_abort_decompress(&j->cinfo); }
