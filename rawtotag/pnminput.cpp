// rawtotag: binary PNM images (P6 colour, P5 grey, maxval 255) read in
// place of a Q0 file and its side file. The header gives the size; the
// rows that follow it are read as the other inputs' rows are (P5 through a grey
// ramp as palette, so that each grey byte becomes r = g = b).
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "rawtotag.h"
#include "tw_platform.h"

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips blanks and comments ('#' to the end of the line) before a number.
int skip_blanks(FILE* in) {
  int c = std::fgetc(in);
  for (;;) {
    while (c != EOF && is_blank(c)) c = std::fgetc(in);
    if (c != '#') return c;
    while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(in);
  }
}

// One unsigned decimal header number, which must end at a blank or a
// comment (left unread); saturates above 99999999. False when there is none.
bool read_header_number(FILE* in, long* out) {
  int c = skip_blanks(in);
  if (c < '0' || c > '9') return false;
  long v = 0;
  while (c >= '0' && c <= '9') {
    if (v < 100000000L) v = v * 10 + (c - '0');
    c = std::fgetc(in);
  }
  if (c != EOF && !is_blank(c) && c != '#') return false;
  if (c != EOF) std::ungetc(c, in);
  *out = v;
  return true;
}

}  // namespace

int rt_is_pnm_input(const char* name) {
  if (std::strcmp(name, "-") == 0) return 1;
  const char* dot = pf_last_dot(name);
  if (!dot) return 0;
  for (const char* ext : {".ppm", ".pgm", ".pnm"})
    if (strcasecmp(dot, ext) == 0) return 1;
  return 0;
}

int read_pnm_header(FILE* in, RT_SIDE* side) {
  const int p = std::fgetc(in);
  const int kind = std::fgetc(in);
  if (p != 'P' || (kind != '5' && kind != '6')) return -1;
  long width = 0, height = 0, maxval = 0;
  if (!read_header_number(in, &width) || !read_header_number(in, &height) || !read_header_number(in, &maxval))
    return -1;
  // Exactly one blank ends the header; the first row follows it.
  if (!is_blank(std::fgetc(in))) return -1;
  if (width < 1 || width > 65535 || height < 1 || height > 65535 || maxval != 255) return -1;
  side->result = RT_SIDE_PNM;
  side->width = static_cast<uint16_t>(width);
  side->height = static_cast<uint16_t>(height);
  side->third = 0;
  side->fourth = 0;
  side->pnmKind = kind - '0';
  if (side->pnmKind == 5) {
    for (int i = 0; i < 256; ++i) djp_palette[i][0] = djp_palette[i][1] = djp_palette[i][2] = static_cast<uint8_t>(i);
  }
  return 0;
}
