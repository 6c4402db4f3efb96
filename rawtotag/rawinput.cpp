// rawtotag: the side files that give a raw image its size (.FAL, .IPR, the
// header of a .DJP file) and the expanders that make RGB triplets of
// index rows.
#include <cctype>
#include <cstring>

#include "rawtotag.h"
#include "tw_platform.h"

uint16_t djp_type = 0;
uint8_t djp_palette[256][3];

namespace {

constexpr char kFalMagic[] = "F_ALL(V1.00)";
constexpr char kDjpMagic[] = "DJ505J";

// Reads one decimal integer the way a formatted read does: blanks are
// skipped, then an optional sign and the digits. A sign without digits is
// consumed and the read fails there; the number saturates instead of
// overflowing.
bool read_number(FILE* f, long* out) {
  int c;
  do {
    c = std::fgetc(f);
  } while (c != EOF && std::isspace(c));
  if (c == EOF) return false;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = std::fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) {
    if (c != EOF) std::ungetc(c, f);
    return false;
  }
  long v = 0;
  while (c != EOF && std::isdigit(c)) {
    if (v < 100000000L) v = v * 10 + (c - '0');
    c = std::fgetc(f);
  }
  if (c != EOF) std::ungetc(c, f);
  *out = negative ? -v : v;
  return true;
}

// Up to n numbers; returns how many were read.
int read_numbers(FILE* f, long* values, int n) {
  int k = 0;
  while (k < n && read_number(f, &values[k])) ++k;
  return k;
}

// A size from a text side file: TAGTORAW prints the 16-bit fields as signed
// numbers, so -32768..-1 stand for 32768..65535. Zero and anything that is
// no 16-bit number make the side file unusable.
bool size_from_text(long v, uint16_t* out) {
  if (v < -32768 || v > 65535) return false;
  uint16_t u = static_cast<uint16_t>(v & 0xFFFF);
  if (u == 0) return false;
  *out = u;
  return true;
}

bool store_text_sizes(const long v[4], RT_SIDE* side) {
  uint16_t w, h;
  if (!size_from_text(v[0], &w) || !size_from_text(v[1], &h)) return false;
  side->width = w;
  side->height = h;
  side->third = v[2];
  side->fourth = v[3];
  return true;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

int read_fal_file(const char* path, RT_SIDE* side) {
  FILE* f = pf_fopen(path, "r");
  if (!f) return -1;
  char word[256];
  long v[4];
  bool ok = std::fscanf(f, "%255s", word) == 1 &&
            std::strncmp(word, kFalMagic, sizeof kFalMagic - 1) == 0 &&
            read_numbers(f, v, 4) == 4;
  std::fclose(f);
  if (!ok || !store_text_sizes(v, side)) return -1;
  return 0;
}

int read_ipr_file(const char* path, RT_SIDE* side) {
  FILE* f = pf_fopen(path, "r");
  if (!f) return -1;
  long v[4] = {0, 0, 0, 0};
  bool ok = read_numbers(f, v, 4) == 4;
  // An incomplete first attempt gets a second one, from where the first
  // stopped, for the third and fourth numbers.
  if (!ok) ok = read_numbers(f, v + 2, 2) == 2;
  std::fclose(f);
  if (!ok || !store_text_sizes(v, side)) return -1;
  return 0;
}

int read_djp_file(const char* path, RT_SIDE* side) {
  FILE* f = pf_fopen(path, "rb");
  if (!f) return -1;
  uint8_t head[12];
  if (std::fread(head, 1, sizeof head, f) != sizeof head ||
      std::memcmp(head, kDjpMagic, sizeof kDjpMagic - 1) != 0) {
    std::fclose(f);
    return -1;
  }
  const uint16_t w = le16(head + 6);
  const uint16_t h = le16(head + 8);
  djp_type = le16(head + 10);
  bool ok = w != 0 && h != 0;
  if (ok && djp_type == 0) {
    ok = std::fread(djp_palette, 3, 256, f) == 256;
  } else if (ok && djp_type != 24) {
    for (int i = 0; i < 256; ++i) {
      djp_palette[i][0] = djp_palette[i][1] = djp_palette[i][2] = static_cast<uint8_t>(i);
    }
  }
  std::fclose(f);
  if (!ok) return -1;
  side->width = w;
  side->height = h;
  side->third = 0;
  side->fourth = 0;
  return 0;
}

int probe_side_file(const char* input, RT_SIDE* side) {
  char base[RT_NAME_MAX];
  char path[RT_NAME_MAX + 8];
  side->result = RT_SIDE_NONE;
  side->width = 640;
  side->height = 400;
  side->third = 0;
  side->fourth = 0;
  if (pf_replace_extension(base, sizeof base, input, "") == 0) {
    if (pf_resolve_side_file(path, sizeof path, base, ".FAL") == 0 && read_fal_file(path, side) == 0) {
      return side->result = RT_SIDE_FAL;
    }
    if (pf_resolve_side_file(path, sizeof path, base, ".IPR") == 0 && read_ipr_file(path, side) == 0) {
      return side->result = RT_SIDE_IPR;
    }
    if (pf_resolve_side_file(path, sizeof path, base, ".DJP") == 0 && read_djp_file(path, side) == 0) {
      return side->result = RT_SIDE_DJP;
    }
  }
  side->width = 640;
  side->height = 400;
  side->third = 0;
  side->fourth = 0;
  return side->result = RT_SIDE_NONE;
}

void expand_index_row_as_rgb(const uint8_t* stored, size_t n, uint8_t* rgb) {
  for (size_t i = 0; i < n; ++i) std::memcpy(rgb + 3 * i, djp_palette[stored[i]], 3);
}

void expand_index_row_as_index(const uint8_t* stored, size_t n, uint8_t* rgb) {
  for (size_t i = 0; i < n; ++i) {
    rgb[3 * i] = stored[i];
    rgb[3 * i + 1] = 0;
    rgb[3 * i + 2] = 0;
  }
}
