// The TIFF 6.0 validity step of the checker: the tags each class requires,
// the score, and the layout rules of the Towns classes.
#include <span>

#include "tagaudit.h"
#include "tw_console.h"

namespace {

// Scores an image against the tags its class requires and reports what is missing. The class
// selects one of these lists, each id is looked up, and each absent tag adds one warning. The
// score starts at 100 per tag found, loses the layout penalties for Towns classes, and is divided
// by the list length only when printed. One penalty point is therefore a hundredth of a tag.
constexpr uint16_t kBilevelGrey[] = {256, 257, 258, 259, 262, 273, 278, 279, 282, 283, 296};
constexpr uint16_t kPalette[] = {256, 257, 258, 259, 262, 273, 278, 279, 282, 283, 296, 320};
constexpr uint16_t kFullColour[] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296};
// ResolutionUnit (296) is not required here, in line with the correlation step, which does not ask
// Towns files for it either.
constexpr uint16_t kTowns[] = {256, 257, 258, 259, 262, 273, 278, 279, 282, 283};
// Asks for the tile tags 322 to 325 in place of the strip tags 273, 278 and 279, plus the
// old-style JPEG and YCbCr tags.
constexpr uint16_t kJpeg[] = {256, 257, 258, 259, 262, 277, 282, 283, 296, 322,
                              323, 324, 325, 512, 519, 520, 521, 529, 530, 532};

constexpr MSGPAIR kMultiStrip = {{"Towns TIFFでは複数ストリップファイルをサポートしていないはずです",
                                  "Towns TIFFにも含まれないTIFFなら捨てましょう^^;"}};
constexpr MSGPAIR kNoResolution = {{"解像度が存在しないのでソフトウェアの動作が不安定になるかもしれません",
                                    "心の広いソフトウェアで利用されることを祈りましょう^^;"}};
constexpr MSGPAIR kResolutionValue = {{"Towns TIFFでは75/1または75/2以外の値は利用できません",
                                       "Towns TIFF専用ソフトでは食あたりするかもしれません"}};
constexpr MSGPAIR kTownsOffset = {{"Offsetデータの位置がTowns TIFF規定と異なります",
                                   "Townsで誤動作しても、文句言う資格はこのファイルにはありません^^;"}};
constexpr MSGPAIR kTownsFill = {{"この充填方式はClass Towns 16では利用できません",
                                 "文句のネタが切れました^^;こんなファイルはしりません"}};
// No Towns text names MaxSampleValue, and the resolution, offset and fill
// order texts describe other faults. The multi-strip pair is the one whose
// point carries over ("a TIFF that is not even Towns TIFF"); the tag line
// printed above it names the missing tag.
constexpr const MSGPAIR& kNoMaxSample = kMultiStrip;

// The span points at static arrays, so it stays valid and needs no release. The default case
// relies on the caller having refused class numbers outside 1 to 14.
std::span<const uint16_t> required_tags(const TIFFIMG* img) {
  switch (img->tiffClass) {
    case TW_CLASS_B: case TW_CLASS_G2: case TW_CLASS_G4: case TW_CLASS_G8:
      return kBilevelGrey;
    case TW_CLASS_P1: case TW_CLASS_P2: case TW_CLASS_P4: case TW_CLASS_P8:
      return kPalette;
    case TW_CLASS_TOWNS16: case TW_CLASS_TOWNS256: case TW_CLASS_TOWNS32K:
      return kTowns;
    case TW_CLASS_Y:
      if (img->compression == TW_COMPRESSION_OJPEG) return kJpeg;
      return kFullColour;
    default:  // Class R and Class S
      return kFullColour;
  }
}

// The resolution rules of one axis; returns the penalty.
int towns_resolution(TIFFIMG* img, uint16_t id, uint32_t offset, int style) {
  int penalty = 0;
  TAGENTRY* e = TwFindTag(img, id);
  if (!e) {
    print_lost_line(id);
    print_warning(kNoResolution, style);
    // Without an entry there is no offset to compare, so a missing axis costs 2 and never the
    // further 8.
    return 2;
  }
  TAGIMG* t = TwLoadTag(img, id);
  bool towns = false;
  // A pair count that is a multiple of 32768 is refused before values[0] and values[1] are read,
  // as the loader's 16-bit size would then be zero.
  if (t && t->type == TW_TYPE_RATIONAL && t->values && t->count > 0 && t->count % 32768 != 0) {
    const uint32_t num = t->values[0], den = t->values[1];
    // The stored pair is compared, not the quotient: 150/2 equals 75 but does not pass.
    towns = num == 75 && (den == 1 || den == 2);
  }
  if (!towns) {
    print_tag_line(id);
    print_warning(kResolutionValue, style);
    penalty += 2;
  }
  // A rational takes eight bytes, so the value field holds its file offset.
  if (e->value != offset) {
    print_tag_line(id);
    print_warning(kTownsOffset, style);
    penalty += 8;
  }
  TwFreeTag(t);
  return penalty;
}

// All faults together cost at most 40 points, which takes a Class Towns 16 file with all ten
// required tags from 100 to 96 percent.
int towns_penalty(TIFFIMG* img, int style) {
  int penalty = 0;
  if (img->stripsPerImage != 1) {
    print_warning(kMultiStrip, style);
    penalty += 2;
  }
  // The fixed layout is contiguous: eight bytes at 496, eight at 504, then the strip at 512.
  penalty += towns_resolution(img, TW_TAG_X_RESOLUTION, 496, style);
  penalty += towns_resolution(img, TW_TAG_Y_RESOLUTION, 504, style);
  if (img->stripOffset != 512) {
    print_tag_line(TW_TAG_STRIP_OFFSETS);
    print_warning(kTownsOffset, style);
    penalty += 8;
  }
  if (img->tiffClass == TW_CLASS_TOWNS16 && img->fillOrder != 2) {
    print_tag_line(TW_TAG_FILL_ORDER);
    print_warning(kTownsFill, style);
    penalty += 8;
  }
  // This tag is not in the Towns list, so its absence costs 2 points instead of a whole tag's 100.
  if (!TwFindTag(img, TW_TAG_MAX_SAMPLE_VALUE)) {
    print_tag_line(TW_TAG_MAX_SAMPLE_VALUE);
    print_warning(kNoMaxSample, style);
    penalty += 2;
  }
  return penalty;
}

}  // namespace

void check_validity(TIFFIMG* img, int32_t* /*errors*/, int32_t* warnings, int style) {
  const char* className = TwClassName(img->tiffClass);
  if (check_output) {
    tw_printf("%s として認識可能なファイルです\n", className);
    tw_printf("TIFF Rev6.0としての妥当性を検証します...");
  }
  if (img->tiffClass < 1 || img->tiffClass > 14) {
    tw_report("解析処理がまだ組み込まれてません^^;");
    return;
  }

  const std::span<const uint16_t> list = required_tags(img);
  // The longest list has 20 ids; a list of more than 32 would need a larger array.
  uint16_t missing[32];
  int missingCount = 0;
  int present = 0;
  for (uint16_t id : list) {
    if (TwFindTag(img, id))
      ++present;
    else
      missing[missingCount++] = id;
  }
  if (missingCount > 0) {
    if (check_output) {
      tw_printf("%d 個のTagが不足しています\n", missingCount);
      tw_printf("\n   << 未登録Tag一覧 >>\n");
    }
    for (int i = 0; i < missingCount; ++i) {
      if (check_output) tw_printf("%2d) ", i);
      print_tag_line(missing[i]);
    }
  } else if (check_output) {
    tw_printf("足りないTagはありません\n");
  }
  *warnings += missingCount;

  // At most 20 tags give 2000, well within 16 bits. With 11 of the 12 palette tags, 1100 / 12
  // prints as 91.
  int16_t score = static_cast<int16_t>(present * 100);
  // The range test needs the three Towns class numbers to be consecutive. The penalty step prints
  // its warnings before the score line.
  if (img->tiffClass >= TW_CLASS_TOWNS16 && img->tiffClass <= TW_CLASS_TOWNS32K)
    score = static_cast<int16_t>(score - towns_penalty(img, style));
  if (check_output)
    tw_printf("\n%s としては %d %%の基準を満たしています\n", className,
              score / static_cast<int>(list.size()));
}
