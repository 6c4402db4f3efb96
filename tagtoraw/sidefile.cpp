// The .FAL and .IPR side files that give a Q0 file its size.
#include <cstdio>

#include "tagtoraw.h"
#include "tw_output.h"
#include "tw_platform.h"
#include "tw_image.h"

const char* side_file_extension() { return ttSideKind == TT_SIDE_IPR ? ".IPR" : ".FAL"; }

int side_file_name(char* out, size_t outsz, const char* q0Name) {
  return pf_replace_extension(out, outsz, q0Name, side_file_extension());
}

int write_side_file(TIFFIMG* img, const char* output, PF_OUTPUT* side) {
  char name[TT_NAME_SIZE];
  if (side_file_name(name, sizeof name, output) < 0) return -1;
  FILE* f = pf_output_open(side, name) == 0 ? pf_output_stream(side) : nullptr;
  if (!f) {
    pf_output_abort(side);
    return -1;
  }

  // Width and length are printed from their 16-bit fields, signed.
  const int width = static_cast<int16_t>(img->imageWidth);
  const int length = static_cast<int16_t>(img->imageLength);
  bool bad = false;
  auto add = [&](int r) {
    if (r < 0) bad = true;
  };
  if (ttSideKind == TT_SIDE_IPR) {
    add(std::fprintf(f, "%d %d %d %d\r\n", width, length, 0, 0));
  } else {
    add(std::fprintf(f, "%s\r\n", "F_ALL(V1.00)"));
    add(std::fprintf(f, "%5d%6d%6d%6d\r\n", width, length, 0, 0));
    add(std::fprintf(f, "%s\r\n", "   1.00   255   255   255   0"));
  }
  // The data reaches the disk only when the output is finished, which
  // checks the flush and the close.
  if (bad || std::ferror(f)) {
    pf_output_abort(side);
    return -1;
  }
  return 0;
}
