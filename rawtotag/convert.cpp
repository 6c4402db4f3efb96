// rawtotag: the conversion of one raw image into one TIFF file.
#include <cstdlib>
#include <cstring>

#include "meter.h"
#include "rawtotag.h"
#include "tagwork.h"
#include "tw_console.h"
#include "tw_platform.h"
#include "tw_image.h"

RT_SETTINGS rt_settings;

namespace {

constexpr size_t kInputBuffer = 256 * 1024;  // the input is read in large blocks
// Reads of whole pages of this size go from the C library straight into
// the block, past its own small buffer.
constexpr size_t kReadUnit = 4096;

constexpr char kMsgAutoClass[] = "DJPファイル以外ではクラス自動判定は利用できません";
constexpr char kMsgPalette[] = "Type 0 DJP以外はClass P TIFFへ変換しません";
constexpr char kMsgInputOpen[] = "入力ﾌｧｲﾙがｵｰﾌﾟﾝ出来ません";
constexpr char kMsgOutputCreate[] = "出力ﾌｧｲﾙが作成出来ません";
constexpr char kMsgTags[] = "TIFF情報の生成が出来ません";
constexpr char kMsgWorkMemory[] = "ﾜｰｸﾒﾓﾘが確保出来ません";
constexpr char kMsgNoPacker[] = "指定されたTIFF Classへの変換はｻﾎﾟｰﾄしてません";
constexpr char kMsgRead[] = "ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました";
constexpr char kMsgRead1[] = "ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました1";
constexpr char kMsgRead2[] = "ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました2";
constexpr char kMsgRead3[] = "ﾌｧｲﾙ読み込み中にｴﾗｰが発生しました3";
constexpr char kMsgRowArea[] = "変換ｲﾒｰｼﾞの格納ﾊﾞｯﾌｧが取得できません";
constexpr char kMsgWrite[] = "ﾌｧｲﾙ出力中にｴﾗｰが発生しました";
constexpr char kMsgPtileStdin[] = "標準入力は読み直せないため、p-tile減色は使えません";

// The stored rows of the input, read in large blocks and handed out where
// they lie in the block: the bytes between pos and end are read and not yet
// handed out, and `unread` bytes of the image's rows are still in the file
// (never more is read, so that a pipe is not waited on for bytes after the
// image).
struct RowInput {
  uint8_t* block = nullptr;  // kInputBuffer bytes
  size_t rowBytes = 3;       // bytes of a stored row
  size_t pos = 0, end = 0;
  uint64_t unread = 0;
};

// Everything one conversion holds, so that every exit path can release it.
struct Conversion {
  FILE* in = nullptr;
  RowInput rows;
  TIFFIMG* img = nullptr;
  uint8_t* stripImage = nullptr;
  uint8_t* rgbRow = nullptr;
  RT_ROW_EXPANDER expand = nullptr;  // null: the stored rows are RGB
  long dataOffset = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

void close_input(Conversion& c) {
  if (c.in) std::fclose(c.in);
  c.in = nullptr;
  std::free(c.rows.block);
  c.rows.block = nullptr;
}

// Starts the reading of the image's rows at the stream's position: the
// first row, or the first again after the pre-scan.
void start_rows(Conversion& c) {
  RowInput& r = c.rows;
  r.rowBytes = c.expand ? c.width : 3 * static_cast<size_t>(c.width);
  r.pos = r.end = 0;
  r.unread = static_cast<uint64_t>(r.rowBytes) * c.height;
}

// The next stored row, or null when the input ends before it (or cannot
// be read). The bytes of a row the block cut off move to its start, and
// the block is filled up in whole pages.
const uint8_t* next_stored_row(Conversion& c) {
  RowInput& r = c.rows;
  if (r.end - r.pos < r.rowBytes) {
    const size_t kept = r.end - r.pos;
    std::memmove(r.block, r.block + r.pos, kept);
    r.pos = 0;
    r.end = kept;
    size_t want = kInputBuffer - kept;
    want -= want % kReadUnit;
    if (want > r.unread) want = static_cast<size_t>(r.unread);
    const size_t got = want ? std::fread(r.block + kept, 1, want, c.in) : 0;
    r.end += got;
    r.unread -= got;
    if (r.end < r.rowBytes) return nullptr;
  }
  const uint8_t* row = r.block + r.pos;
  r.pos += r.rowBytes;
  return row;
}

// The next row as RGB: the stored row itself, or its indexes expanded
// into the RGB row. Null when the input ends before it.
const uint8_t* next_rgb_row(Conversion& c) {
  const uint8_t* stored = next_stored_row(c);
  if (!stored || !c.expand) return stored;
  c.expand(stored, c.width, c.rgbRow);
  return c.rgbRow;
}

// A refusal before the output is created: what the input holds is released.
int refuse(Conversion& c, const char* message, int result) {
  tw_eputs(message);
  close_input(c);
  return result;
}

// After the output was created: the new file is dropped (an earlier file
// of its name stays as it was, a device is only closed) and reported.
int fail_created(Conversion& c) {
  TwFreeRgbRow(c.rgbRow);
  TwFreeStripImage(c.img, c.stripImage);
  TwDiscard(c.img);
  tw_eputs("\nDelete  ");
  close_input(c);
  return -1;
}

// The palette depth from the highest entry that is not black. A depth of
// 1, 2 or 4 bits is chosen by the first 16 entries, and only when every
// entry above them is black: a colour there needs its 8-bit index, and a
// smaller depth would lose it. The pixels themselves are not looked at.
int16_t palette_class() {
  int h = 0;
  for (int i = 255; i >= 1; --i) {
    if (djp_palette[i][0] || djp_palette[i][1] || djp_palette[i][2]) {
      h = i;
      break;
    }
  }
  if (h > 16) return TW_CLASS_P8;
  if (h <= 1) return TW_CLASS_P1;
  if (h <= 3) return TW_CLASS_P2;
  if (h == 14 || h == 15) return TW_CLASS_P4;
  return TW_CLASS_P8;
}

// The p-tile threshold search: the grey histogram of the whole image, the
// dominant levels taken out, then the level below which half of the
// remaining pixels lie (mode 2: halfway to the next such level).
// 0, or -1 after its message.
int prescan(Conversion& c, int mode) {
  TIFFIMG* img = c.img;
  const int32_t pixels = static_cast<int32_t>(c.width) * static_cast<int32_t>(c.height);
  int32_t target = pixels >> 1;
  progress_text("Pre-scanning ");
  for (uint32_t i = 0; i < c.height; ++i) {
    progress_step(static_cast<int32_t>(i));
    const uint8_t* row = next_rgb_row(c);
    if (!row) {
      tw_eputs(kMsgRead2);
      return -1;
    }
    TwAddHistogram(img, row);
  }
  uint16_t* bins = img->reduceTables + 768;
  if (rt_settings.listHistogram) {
    for (int i = 0; i < 256; ++i) {
      if ((i & 7) == 0) tw_printf("\n");
      tw_printf("%6u ", static_cast<unsigned>(bins[i]));
    }
    tw_printf("\n");
  }
  int32_t dominant = 0;
  for (int i = 0; i < 256; ++i) {
    if (static_cast<int32_t>(bins[i]) >= target) {
      dominant += bins[i];
      bins[i] = 0;
    }
  }
  if (dominant != 0) target = (2 * target - dominant) >> 1;

  int32_t run = 0;
  for (int level = 0; level < 256; ++level) {
    run += bins[level];
    if (run >= target) {
      img->cutLevel = static_cast<uint8_t>(level ? level - 1 : 0);
      break;
    }
  }
  if (mode == 2) {
    const int first = img->cutLevel;
    int second = first;
    run = 0;
    for (int level = first; level < 256; ++level) {
      run += bins[level];
      if (run >= target) {
        second = level ? level - 1 : 0;
        break;
      }
    }
    const int gap = second > first ? second - first : first - second;
    img->cutLevel = static_cast<uint8_t>(first + gap / 2);
  }
  progress_end();
  progress_text("\r%40s\r", " ");
  progress_frame(static_cast<int16_t>((c.height + 15) >> 4));
  if (std::fseek(c.in, c.dataOffset, SEEK_SET) != 0) {
    tw_eputs(kMsgRead3);
    return -1;
  }
  start_rows(c);
  if (rt_settings.listHistogram) tw_printf("\ncut level %d\n", img->cutLevel);
  return 0;
}

// A grey DJP image (type 8) holds grey levels already: weighed as colours
// they would come out changed (white 255 as 254, one level in eight one
// lower). For such an image the weight tables hand each level on as it is
// (Class B and G 8), or round it to the nearest of the 16 levels of Class G
// 4, so that the levels of a 4-bit image survive the 4-bit dither.
void keep_grey_levels(TIFFIMG* img) {
  uint16_t* red = img->reduceTables;  // then the green and the blue weights
  if (!red) return;
  uint16_t* green = red + 256;
  uint16_t* blue = red + 512;
  for (int i = 0; i < 256; ++i) {
    if (img->tiffClass == TW_CLASS_G4) {
      red[i] = green[i] = blue[i] = static_cast<uint16_t>((i * 15 + 127) / 255);
    } else if (img->tiffClass == TW_CLASS_B || img->tiffClass == TW_CLASS_G8) {
      red[i] = static_cast<uint16_t>(2 * i);
      green[i] = blue[i] = 0;
    }
  }
}

}  // namespace

int rt_class_has_grey_tables(int16_t tiffClass) {
  return (tiffClass >= TW_CLASS_B && tiffClass <= TW_CLASS_G8) || tiffClass == TW_CLASS_S;
}

void default_artist(char* artist) {
  if (artist[0] != '\0') return;
  const char* user = pf_getenv("USER");
  if (!user) {
    std::strcpy(artist, "RAWTOTAG User");
    return;
  }
  size_t n = std::strlen(user);
  if (n > RT_ARTIST_MAX) {
    n = RT_ARTIST_MAX;
    // never cut a UTF-8 character in two
    while (n > 0 && (static_cast<uint8_t>(user[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(artist, user, n);
  artist[n] = '\0';
}

int16_t set_text_tags(TIFFIMG* img) {
  TwSetSoftware(img, RAWTOTAG_NAME);
  TwSetHostComputer(img, "MS-DOS");
  default_artist(rt_settings.artist);
  TwSetArtist(img, rt_settings.artist);
  return twIoError;
}

int convert_raw_image(const char* input, const char* output, uint16_t flags, int16_t tiffClass) {
  Conversion c;
  int writePalette = 0;

  RT_SIDE side;
  if (rt_is_pnm_input(input)) {
    // A PNM image is its own side file: its header gives the size.
    c.in = std::strcmp(input, "-") == 0 ? stdin : pf_fopen(input, "rb");
    if (!c.in) return refuse(c, kMsgInputOpen, -1);
    if (read_pnm_header(c.in, &side) < 0) return refuse(c, RT_MSG_PNM_FORM, -1);
    c.dataOffset = std::ftell(c.in);  // -1 for a pipe, which cannot be read twice
    if (side.pnmKind == 5) c.expand = expand_index_row_as_rgb;
    if (rt_settings.reduceMode != 0 && c.dataOffset < 0) return refuse(c, kMsgPtileStdin, RT_REFUSED);
  } else {
    probe_side_file(input, &side);
  }
  c.width = side.width;
  c.height = side.height;

  if (side.result == RT_SIDE_DJP) {
    c.dataOffset = djp_type == 0 ? 780 : 12;
    if (tiffClass == RT_CLASS_AUTO) {
      if (djp_type == 24) tiffClass = TW_CLASS_R;
      else if (djp_type == 0) tiffClass = TW_CLASS_P8;
      else if (djp_type == 8) tiffClass = TW_CLASS_G8;
    }
    if (djp_type != 24) {
      if (tiffClass == TW_CLASS_P8) {
        c.expand = expand_index_row_as_index;
        writePalette = 1;
      } else {
        c.expand = expand_index_row_as_rgb;
      }
    }
  }
  if (tiffClass == RT_CLASS_AUTO) return refuse(c, kMsgAutoClass, -1);
  if (tiffClass == TW_CLASS_P8) {
    if (side.result != RT_SIDE_DJP || djp_type != 0) return refuse(c, kMsgPalette, -1);
    tiffClass = palette_class();
  }
  // The p-tile search needs the grey tables, which colour and palette
  // classes do not have: an option error, found before anything is created.
  if (rt_settings.reduceMode != 0 && !rt_class_has_grey_tables(tiffClass))
    return refuse(c, RT_MSG_COMBINATION, RT_REFUSED);

  if (!c.in) {
    c.in = pf_fopen(input, "rb");
    if (!c.in) return refuse(c, kMsgInputOpen, -1);
  }
  c.rows.block = static_cast<uint8_t*>(std::malloc(kInputBuffer));
  if (!c.rows.block) return refuse(c, kMsgWorkMemory, -1);

  c.img = TwOpen(output, static_cast<uint16_t>(flags | TW_MODE_CREATE));
  if (!c.img) {
    tw_eputs(kMsgOutputCreate);
    close_input(c);
    return -1;
  }
  TIFFIMG* img = c.img;

  tw_printf("Input file       : %s", input);
  if (side.result == RT_SIDE_DJP) tw_printf("(Type %d)\n", djp_type);
  else if (side.result == RT_SIDE_PNM) tw_printf("(P%d)\n", side.pnmKind);
  else tw_printf("+(.%s)\n", side.result == RT_SIDE_FAL ? "fal" : "ipr");
  tw_printf("Image size       : %d x %d\n", c.width, c.height);
  tw_printf("Output file      : %s\n", output);

  TwSetImageClass(img, tiffClass, c.width, c.height);
  if (rt_settings.whiteIsZero && tiffClass < TW_CLASS_R) TwSetPhotometric(img, 0);
  tw_printf("Tiff Class       : %s\n", TwClassName(img->tiffClass));
  img->fillOrder = rt_settings.fillOrder;
  if (writePalette) TwSetColorMap(img, &djp_palette[0][0]);
  if (set_text_tags(img) == -1) {
    tw_eputs(kMsgTags);
    return fail_created(c);
  }
  // In the head layout this writes the directory; a failure there leaves
  // nothing worth keeping.
  if (TwPrepareStrips(img) == -1) {
    tw_eputs(kMsgWrite);
    return fail_created(c);
  }
  // A row the library cannot hold in one block (an RGB row, or a packed
  // separated row, over 65535 bytes) is refused before a strip image is
  // asked for: for such rows the library would set up its spill file with
  // a trial write of the whole strip.
  if (static_cast<uint32_t>(c.width) * 3 > TW_ALLOC_LIMIT || img->stripInfo->rowBytes > TW_ALLOC_LIMIT) {
    tw_eputs(kMsgWorkMemory);
    return fail_created(c);
  }
  c.stripImage = TwAllocStripImage(img);
  c.rgbRow = TwAllocRgbRow(img);
  if (!c.rgbRow) {
    tw_eputs(kMsgWorkMemory);
    return fail_created(c);
  }
  TW_PACKER packer = TwSelectPacker(img);
  if (!packer) {
    tw_eputs(kMsgNoPacker);
    return fail_created(c);
  }
  if (side.result == RT_SIDE_DJP && djp_type == 8) keep_grey_levels(img);
  progress_start(c.height);
  if (side.result == RT_SIDE_DJP && std::fseek(c.in, c.dataOffset, SEEK_SET) != 0) {
    tw_eputs(kMsgRead1);
    return fail_created(c);
  }
  start_rows(c);
  if (rt_settings.reduceMode == 1 || rt_settings.reduceMode == 2) {
    if (prescan(c, rt_settings.reduceMode) < 0) return fail_created(c);
  }

  uint32_t i = 0;
  const uint16_t strips = img->stripsPerImage;
  for (uint16_t j = 0; j < strips; ++j) {
    if (TwDecodeStrip(img, j, c.stripImage) == -1) return fail_created(c);
    const uint32_t rows = img->rowsPerStrip;
    for (uint32_t r = 0; r < rows; ++r) {
      progress_step(static_cast<int32_t>(i));
      const uint8_t* rgb = next_rgb_row(c);
      if (!rgb) {
        tw_eputs(kMsgRead);
        return fail_created(c);
      }
      uint8_t* area = TwGetRow(img, static_cast<uint16_t>(r), c.stripImage);
      if (!area) {
        tw_eputs(kMsgRowArea);
        return fail_created(c);
      }
      // Packed where the row is written from, it is not copied there.
      if (uint8_t* slot = TwRowArea(img, static_cast<uint16_t>(r))) area = slot;
      packer(img, rgb, area);
      if (TwWriteRow(img, static_cast<uint16_t>(r), area) == -1) {
        tw_eputs(kMsgWrite);
        return fail_created(c);
      }
      if (++i == c.height) break;
    }
    if (TwFinishStrip(img, j, c.stripImage) == -1) {
      tw_eputs(kMsgWrite);
      return fail_created(c);
    }
  }

  // Strips that did not cover every row would leave a file without part
  // of its image (or all of it): that is a failure, never a success.
  if (i != c.height) {
    tw_eputs(kMsgWrite);
    return fail_created(c);
  }

  progress_end();
  // The histogram listing is what -P was asked for: lost, it fails the run.
  if (rt_settings.listHistogram && tw_finish_stdout() != 0) return fail_created(c);
  TwFreeRgbRow(c.rgbRow);
  TwFreeStripImage(c.img, c.stripImage);
  close_input(c);
  // In the tail layout the directory is written by the close, and the file
  // takes its name only then: a failure there leaves no file behind.
  if (TwClose(img) != 0) {
    tw_eputs(kMsgWrite);
    tw_eputs("\nDelete  ");
    return -1;
  }
  tw_puts("\ncomplete.");
  return 0;
}
