// The tag correlation step of the checker: tags that must agree with each
// other (subfile type, resolution, strip or tile directory, colour map).
#include "tagaudit.h"
#include "tw_console.h"

namespace {

constexpr MSGPAIR kOldSubfile = {{"Subfileでの指定は現在ほとんど利用されていません",
                                  "時代遅れのTagが利用されてます"}};
constexpr MSGPAIR kNoSubfile = {{"ファイル属性が新・旧どちらの形式でも指定されていません",
                                 "ファイル属性無しのTIFFは相手されなくてもしょうがないです"}};
constexpr MSGPAIR kNextIfd = {{"単一イメージ格納の場合、Next IFDブロックは0で無ければいけません",
                               "TIFF仕様書のIFD構造を見直して出直してきなさい^^;"}};
constexpr MSGPAIR kNoResUnit = {{"ResolutionUnitが設定されていません。設定が必要です",
                                 "デフォルト解釈を当てにするとそのうち泣きを見ます（笑）"}};
constexpr MSGPAIR kNoByteCounts = {{"圧縮ファイルでこのTagが省略されると誤動作の元になります",
                                    "このTagなしに圧縮ファイルの展開は無謀です^^;"}};
constexpr MSGPAIR kNoOffsets = {{"TIFFでこのTagが省略されると正常な動作は保証できません",
                                 "このTagなしでTIFFを名乗ることは許しません"}};
constexpr MSGPAIR kStripCount = {{"この組み合わせでは分割・単一TIFFの判定が曖昧になります",
                                  "このTIFFは食あたり起きてもしょうがない構造です"}};
constexpr MSGPAIR kByteCount = {{"格納されている値がIFDの記録値から導いた値と異なります",
                                 "嘘付きな値なら格納されていない方がましです^^;"}};
constexpr MSGPAIR kCountsDiffer = {{"この二つのTagは登録数が一致していなければなりません",
                                    "このTIFFは食あたり起きてもしょうがない構造です"}};
constexpr MSGPAIR kNeedByteCounts = {{"分割格納を行う場合はこのTagの設定が必要です",
                                      "このTagがない場合は誤動作しても文句言う資格はありません^^;"}};
constexpr MSGPAIR kColorMapCount = {{"ColorMapは (2^BitsPerSample) * 3 個必要です",
                                     "このColorMapは不許可です。仕様書見直して出直してきなさい^^;"}};

bool is_towns(int16_t cls) {
  return cls == TW_CLASS_TOWNS16 || cls == TW_CLASS_TOWNS256 || cls == TW_CLASS_TOWNS32K;
}

// The first value held in an entry itself (a SHORT in its first half).
uint32_t entry_first_value(const TAGENTRY* e) {
  if (e->type == TW_TYPE_SHORT || e->type == TW_TYPE_SSHORT) return tw_value_half(e, 0);
  return e->value;
}

}  // namespace

void check_correlation(TIFFIMG* img, int32_t* errors, int32_t* warnings, int style) {
  const bool plain = style_index(style) == 0;

  // Subfile type: the new form should be there.
  TAGENTRY* subfile = TwFindTag(img, TW_TAG_SUBFILE_TYPE);
  TAGENTRY* newSubfile = TwFindTag(img, TW_TAG_NEW_SUBFILE_TYPE);
  if (subfile && !newSubfile && !is_towns(img->tiffClass)) {
    ++*warnings;
    print_lost_line(TW_TAG_NEW_SUBFILE_TYPE);
    print_warning(kOldSubfile, style);
  } else if (!subfile && !newSubfile) {
    ++*warnings;
    print_lost_line(TW_TAG_SUBFILE_TYPE);
    print_lost_line(TW_TAG_NEW_SUBFILE_TYPE);
    print_warning(kNoSubfile, style);
  }

  // A further image must be announced by the subfile type of this one.
  if (img->nextIfdOffset != 0) {
    bool any = false;
    if (subfile && entry_first_value(subfile) != 3) {
      ++*errors;
      print_entry_line(subfile);
      any = true;
    }
    if (newSubfile && !(entry_first_value(newSubfile) & 2)) {
      ++*errors;
      print_entry_line(newSubfile);
      any = true;
    }
    if (any) print_error(kNextIfd, style);
  }

  if (TwFindTag(img, TW_TAG_X_RESOLUTION) && TwFindTag(img, TW_TAG_Y_RESOLUTION) && !TwFindTag(img, TW_TAG_RESOLUTION_UNIT) && !is_towns(img->tiffClass)) {
    ++*warnings;
    print_lost_line(TW_TAG_RESOLUTION_UNIT);
    print_warning(kNoResUnit, style);
  }

  // The strip directory, or the tile directory of a JPEG file or of any
  // file that is laid out in tiles only.
  const bool tiles = img->compression == TW_COMPRESSION_OJPEG ||
                     (TwFindTag(img, TW_TAG_TILE_OFFSETS) && !TwFindTag(img, TW_TAG_STRIP_OFFSETS));
  const uint16_t offsetsId = tiles ? TW_TAG_TILE_OFFSETS : TW_TAG_STRIP_OFFSETS;
  const uint16_t countsId = tiles ? TW_TAG_TILE_BYTE_COUNTS : TW_TAG_STRIP_BYTE_COUNTS;
  TAGENTRY* offsets = TwFindTag(img, offsetsId);
  TAGENTRY* counts = TwFindTag(img, countsId);
  if (TwFindTag(img, TW_TAG_COMPRESSION) && img->compression > TW_COMPRESSION_NONE && !counts) {
    ++*errors;
    print_lost_line(countsId);
    print_error(kNoByteCounts, style);
  }
  if (!offsets) {
    ++*errors;
    print_lost_line(offsetsId);
    print_error(kNoOffsets, style);
  }

  // Number of strips against ImageLength and RowsPerStrip (unsigned, so the
  // usual RowsPerStrip 4294967295 means one strip).
  int found;
  const uint64_t length = first_tag_value(img, TW_TAG_IMAGE_LENGTH, &found);
  const uint64_t rows = first_tag_value(img, TW_TAG_ROWS_PER_STRIP, &found);
  if (rows != 0 && rows < length && offsets) {
    uint64_t expected = (length + rows - 1) / rows;
    // Separate planes list the strips of every plane, one plane after another.
    if (first_tag_value(img, TW_TAG_PLANAR_CONFIG, &found) == 2 && found) {
      const uint64_t samples = first_tag_value(img, TW_TAG_SAMPLES_PER_PIXEL, &found);
      if (found && samples > 1) expected *= samples;
    }
    if (offsets->count != expected) {
      ++*errors;
      print_tag_line(offsetsId);
      print_tag_line(TW_TAG_ROWS_PER_STRIP);
      print_error(kStripCount, style);
      if (check_output) tw_printf("この構成では %ld 個格納される筈です\n", static_cast<long>(expected));
    }
  }

  // The byte count of a single uncompressed strip.
  if (rows != 0) {
    uint64_t bits = first_tag_value(img, TW_TAG_BITS_PER_SAMPLE, &found);
    if (!found) bits = 1;
    uint64_t samples = first_tag_value(img, TW_TAG_SAMPLES_PER_PIXEL, &found);
    if (!found) samples = 1;
    const uint64_t rowBytes = (static_cast<uint64_t>(img->imageWidth) * samples * bits + 7) / 8;
    const uint64_t stripRows = (length != 0 && length < rows) ? length : rows;
    const uint64_t expected = stripRows * rowBytes;
    if (counts && counts->count == 1) {
      const uint32_t stored = first_tag_value(img, TW_TAG_STRIP_BYTE_COUNTS, &found);
      if (found && stored != expected && img->compression == TW_COMPRESSION_NONE) {
        ++*errors;
        print_tag_line(countsId);
        print_error(kByteCount, style);
        if (check_output) tw_printf("この構成では %ld になるはずです\n", static_cast<long>(expected));
      }
    }
  }

  if (counts && offsets && counts->count != offsets->count) {
    ++*errors;
    print_entry_line(offsets);
    print_entry_line(counts);
    print_error(kCountsDiffer, style);
  } else if (!counts && offsets && offsets->count != 1) {
    ++*warnings;
    print_tag_line(countsId);
    print_warning(kNeedByteCounts, style);
  }

  // The colour map holds three tables of 2^BitsPerSample entries.
  TAGENTRY* colorMap = TwFindTag(img, TW_TAG_COLOR_MAP);
  if (colorMap) {
    const uint16_t levels = img->bitsPerSample < 16 ? static_cast<uint16_t>(1u << img->bitsPerSample) : 0;
    const uint32_t expected = 3u * levels;
    if (colorMap->count != expected) {
      ++*errors;
      print_entry_line(colorMap);
      print_error(kColorMapCount, style);
      if (plain && check_output) tw_printf("この場合の適正な格納値は%dです。\n", static_cast<int>(expected));
    }
  }
}
