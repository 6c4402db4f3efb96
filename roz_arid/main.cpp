// roz_arid: the conversion plug-in of tagmend. Reads a TIFF file with the
// library and writes a .DJP image: type 8 (grey) for bilevel and grey
// images, type 0 (indices with the image's colour table as palette) for the
// palette and Towns 16/256 colour images, type 24 (RGB) for the rest.
//
//   roz_arid DJ505JC in.tif out.djp
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tagwork.h"
#include "tw_cleanup.h"
#include "tw_cmdline.h"
#include "tw_console.h"
#include "tw_output.h"
#include "tw_platform.h"
#include "tw_image.h"

namespace {

// A conversion that failed; 1 is kept for a wrong command line.
constexpr int kExitFailed = 2;

enum DjpType : uint16_t { kDjpIndexed = 0, kDjpGrey = 8, kDjpRgb = 24 };

void put16le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

DjpType djp_type_of(int16_t cls) {
  switch (cls) {
    case TW_CLASS_B: case TW_CLASS_G2: case TW_CLASS_G4: case TW_CLASS_G8:
      return kDjpGrey;
    case TW_CLASS_P1: case TW_CLASS_P2: case TW_CLASS_P4: case TW_CLASS_P8:
    case TW_CLASS_TOWNS16: case TW_CLASS_TOWNS256:
      return kDjpIndexed;
    default:
      return kDjpRgb;
  }
}

// The conversion option bit that makes the row converter deliver sample
// values (palette indices) instead of colours for this class.
int16_t index_option_of(int16_t cls) {
  switch (cls) {
    case TW_CLASS_P1: return 1;
    case TW_CLASS_P2: return 2;
    case TW_CLASS_P4: case TW_CLASS_TOWNS16: return 8;
    case TW_CLASS_P8: case TW_CLASS_TOWNS256: return 16;
    default: return 0;
  }
}

void fail(const char* fmt, const char* arg) {
  std::fflush(stdout);
  tw_fprintf(stderr, fmt, arg);
}

// Writes the image of `img` (class already detected) to `out`; 0 or -1.
int write_djp(TIFFIMG* img, FILE* out) {
  const int16_t cls = img->tiffClass;
  const DjpType type = djp_type_of(cls);
  const int16_t indexBit = index_option_of(cls);
  if (indexBit) TwConvertOptions(indexBit);

  TW_ROWREADER rows;
  if (TwBeginRows(&rows, img, TW_ROWS_RGB) < 0) return -1;

  uint8_t header[12 + 768] = {'D', 'J', '5', '0', '5', 'J'};
  put16le(header + 6, img->imageWidth);
  put16le(header + 8, img->imageLength);
  put16le(header + 10, type);
  size_t headerSize = 12;
  if (type == kDjpIndexed) {
    // The class's own colours (built with the strips); entries past them
    // stay black.
    for (uint16_t i = 0; i < 256 && i < img->clutEntries; ++i) {
      header[12 + 3 * i] = static_cast<uint8_t>(img->clutRed[i]);
      header[13 + 3 * i] = static_cast<uint8_t>(img->clutGreen[i]);
      header[14 + 3 * i] = static_cast<uint8_t>(img->clutBlue[i]);
    }
    headerSize += 768;
  }
  int rc = std::fwrite(header, 1, headerSize, out) == headerSize ? 0 : -1;

  const size_t width = img->imageWidth;
  std::vector<uint8_t> line(type == kDjpRgb ? width * 3 : width);
  while (rc == 0) {
    const uint8_t* rgb = TwNextRow(&rows);
    if (!rgb) {
      if (rows.status != TW_ROWS_DONE) rc = -1;
      break;
    }
    if (type == kDjpRgb) {
      if (!line.empty()) std::memcpy(line.data(), rgb, line.size());
    } else {
      for (size_t x = 0; x < width; ++x) line[x] = rgb[3 * x];
    }
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) rc = -1;
  }
  TwEndRows(&rows);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (pf_guard_std_fds() < 0) return kExitFailed;
  constexpr char kUsage[] = "usage : roz_arid DJ505JC file.tif file.djp";
  // The words are positional: only a first "--help", "-h", "--version" or
  // "--" is read as an option.
  int optionsEnded = 0;
  const PF_ARG first = argc > 1 ? pf_arg_kind(argv[1], &optionsEnded) : PF_ARG_NAME;
  if (first == PF_ARG_HELP) {
    tw_puts(kUsage);
    return 0;
  }
  if (first == PF_ARG_VERSION) {
    print_library_version();
    return 0;
  }
  if (first == PF_ARG_END_OF_OPTIONS) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    tw_puts(kUsage);
    return 1;
  }
  if (std::strcmp(argv[1], "DJ505JC") != 0) {
    fail("roz_arid: 未対応のﾓｰﾄﾞ %s が指定されました\n", argv[1]);
    return 1;
  }
  const char* in = argv[2];
  const char* outName = argv[3];

  TIFFIMG* img = TwOpen(in, TW_MODE_READ);
  if (!img) {
    fail("roz_arid: %s が存在しないか、TIFFﾌｧｲﾙではありません\n", in);
    return kExitFailed;
  }
  if (TwGetClass(img, 1) < 0) {
    TwClose(img);
    fail("roz_arid: %s は変換できません\n", in);
    return kExitFailed;
  }
  // The DJP takes its name only once it is complete: a failure leaves an
  // earlier file of that name as it was (and a device in place).
  PF_OUTPUT djp;
  FILE* out = pf_output_open(&djp, outName) == 0 ? pf_output_stream(&djp) : nullptr;
  if (!out) {
    pf_output_abort(&djp);
    TwClose(img);
    fail("roz_arid: %s が作成出来ません\n", outName);
    return kExitFailed;
  }
  int rc = write_djp(img, out);
  if (rc == 0 && pf_output_commit(&djp) != 0) rc = -1;
  pf_output_abort(&djp);
  TwClose(img);
  if (rc != 0) {
    fail("roz_arid: %s の変換中にｴﾗｰが発生しました\n", in);
    return kExitFailed;
  }
  return 0;
}
