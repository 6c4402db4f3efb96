// tagaudit -C: the structure, correlation and validity checks, the totals,
// the verdict and the quiet exit status, compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "tagaudit_fixtures.h"

using namespace twtest;

namespace {

// One finding's wording in both styles: text[0] is the plain message and text[1] the joking one.
// The index is the same style number that check() turns into options, so the order of the two
// strings matters.
struct Pair {
  const char* text[2];
};

// Expected as a warning: a type that came with TIFF 6.0, such as 6 (SBYTE), is readable but worth
// a remark. The two type messages below it are errors.
const Pair kNewType{{"TIFF Rev6.0 相当のデータタイプが指定されています", "誰がこんなデータタイプを使ってるんでしょうか^^;"}};
const Pair kBadType{{"規定外のデータタイプが指定されています", "Tagの構造見直して出直してきなさい^^;"}};
// Used for type codes above the TIFF 6.0 range, 13 and 16 in the table below, while code 0 gets
// kBadType. Both are errors, and the entries after them are still examined.
const Pair kUnusedType{{"TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません", "Tagの構造見直して出直してきなさい^^;"}};
const Pair kCount{{"Dataの記録数がCountと異なります", "Dataの記録数が合いません、このTagは嘘吐きです（笑）"}};
const Pair kUndefined{{"規定外もしくは拡張されたTagIDが指定されています。", "Tagリスト見直して出直してきなさい^^;"}};
// Follows two tag names, the entry before the break and the entry that breaks the order. Moving
// tag 258 behind 296 therefore names 296 first, then 258, and counts one warning.
const Pair kOrder{{"Tagの格納順序は昇順でなければいけません", "こんな基本的な間違いするソフトは捨てましょう^^;"}};
const Pair kLink{{"IFDのターミネートブロックの構造が異常です",
                  "このIFDは壊れているので相手にされなくても文句言わないように^^;"}};
const Pair kOldSubfile{{"Subfileでの指定は現在ほとんど利用されていません", "時代遅れのTagが利用されてます"}};
// With neither subfile tag present the report has two "Lost" lines but counts a single warning,
// because this message closes both of them.
const Pair kNoSubfile{{"ファイル属性が新・旧どちらの形式でも指定されていません",
                       "ファイル属性無しのTIFFは相手されなくてもしょうがないです"}};
// Raised when the link to a next directory is not 0 although the subfile tags describe a single
// image. SubfileType 1 and NewSubfileType 0 are judged separately, so a file with both gets two
// errors; NewSubfileType 2 passes.
const Pair kNextIfd{{"単一イメージ格納の場合、Next IFDブロックは0で無ければいけません",
                     "TIFF仕様書のIFD構造を見直して出直してきなさい^^;"}};
const Pair kNoResUnit{{"ResolutionUnitが設定されていません。設定が必要です",
                       "デフォルト解釈を当てにするとそのうち泣きを見ます（笑）"}};
// The error for compressed data without byte counts, where the size of the stored data cannot be
// worked out from the dimensions. Uncompressed data in several strips gets the milder kNeedCounts,
// and a single uncompressed strip gets neither.
const Pair kNoCounts{{"圧縮ファイルでこのTagが省略されると誤動作の元になります", "このTagなしに圧縮ファイルの展開は無謀です^^;"}};
const Pair kNoOffsets{{"TIFFでこのTagが省略されると正常な動作は保証できません", "このTagなしでTIFFを名乗ることは許しません"}};
const Pair kStripCount{{"この組み合わせでは分割・単一TIFFの判定が曖昧になります", "このTIFFは食あたり起きてもしょうがない構造です"}};
// Compares the stored count of a single uncompressed strip with the size the dimensions give. Ten
// bilevel pixels fill 2 bytes a row, so 20 rows need 40 and a stored 30 is an error. RowsPerStrip
// 4294967295 must not inflate the result: 100 x 50 RGB still needs 15000.
const Pair kByteCount{{"格納されている値がIFDの記録値から導いた値と異なります", "嘘付きな値なら格納されていない方がましです^^;"}};
const Pair kCountsDiffer{{"この二つのTagは登録数が一致していなければなりません", "このTIFFは食あたり起きてもしょうがない構造です"}};
const Pair kNeedCounts{{"分割格納を行う場合はこのTagの設定が必要です",
                        "このTagがない場合は誤動作しても文句言う資格はありません^^;"}};
const Pair kColorMap{{"ColorMapは (2^BitsPerSample) * 3 個必要です",
                      "このColorMapは不許可です。仕様書見直して出直してきなさい^^;"}};
// This text serves two findings. Behind a MaxSampleValue line it reports that this tag is absent;
// without a tag name in front it reports image data in more than one strip.
const Pair kTownsMulti{{"Towns TIFFでは複数ストリップファイルをサポートしていないはずです",
                        "Towns TIFFにも含まれないTIFFなら捨てましょう^^;"}};
const Pair kTownsValue{{"Towns TIFFでは75/1または75/2以外の値は利用できません",
                        "Towns TIFF専用ソフトでは食あたりするかもしれません"}};
const Pair kTownsOffset{{"Offsetデータの位置がTowns TIFF規定と異なります",
                         "Townsで誤動作しても、文句言う資格はこのファイルにはありません^^;"}};
const Pair kTownsRes{{"解像度が存在しないのでソフトウェアの動作が不安定になるかもしれません",
                      "心の広いソフトウェアで利用されることを祈りましょう^^;"}};

// W and E add only the message line. A tag name, where the finding has one, stands on its own line
// before it and is supplied by the caller. Both prefixes are padded to the same width, and that
// padding is part of the byte comparison.
std::string W(const Pair& p, int style) { return std::string("Warning : ") + p.text[style] + "\n"; }
std::string E(const Pair& p, int style) { return std::string("Error   : ") + p.text[style] + "\n"; }

// Picks the closing remark from the totals alone. No finding gives row 0, one to three warnings
// without an error give row 1, and a single error or a fourth warning gives row 2. So 0 errors and
// 3 warnings is still row 1, while 1 error and 0 warnings is row 2.
std::string verdict(int errors, int warnings, int style) {
  static const char* texts[3][2] = {
      {"TIFF仕様書のガイドラインにそったファイルです", "おっけーだけど、念のためTagリストでもチェックしてみてね。"},
      {"問題ないと思いますが、TIFF6.0への対応を考えたほうが良いでしょう", "まー大丈夫でしょう・・たぶん^^;"},
      {"TIFF仕様書の再確認が必要なファイルです", "完全にお勉強が足りません。仕様書読み直して出直してらっしゃい^^;"},
  };
  int row = errors + warnings == 0 ? 0 : (errors == 0 && warnings <= 3) ? 1 : 2;
  return texts[row][style];
}

// The validity section: class line, missing tags, Towns lines, score.
std::string validity(const std::string& cls, const std::vector<std::string>& missing, int percent,
                     const std::string& towns = "") {
  // The opening has no line break after the dots, because the result of the tag search continues
  // on the same line.
  std::string s = cls + " として認識可能なファイルです\nTIFF Rev6.0としての妥当性を検証します...";
  if (missing.empty()) {
    s += "足りないTagはありません\n";
  } else {
    // The absent tags are numbered from 0, right-aligned in two columns, in the order the caller
    // lists them. That order is the checker's own and has to be kept in the expectations. Each
    // listed tag also counts as one warning in the totals, which the case must include.
    s += std::to_string(missing.size()) + " 個のTagが不足しています\n\n   << 未登録Tag一覧 >>\n";
    char n[32];
    for (size_t i = 0; i < missing.size(); ++i) {
      std::snprintf(n, sizeof n, "%2zu) ", i);
      s += n + missing[i] + "\n";
    }
  }
  // The Towns lines stand between the tag search and the blank line before the score. They can
  // lower the percentage but do not enter the error and warning totals: a Towns file with one such
  // line expects 99 % and still 0 and 0.
  return s + towns + "\n" + cls + " としては " + std::to_string(percent) + " %の基準を満たしています\n";
}

// A whole report in UTF-8 (the caller converts it).
std::string report(const std::string& structure, const std::string& correlation, const std::string& valid,
                   int errors, int warnings, int style) {
  // An empty structure or correlation text stands for a section without findings and becomes the
  // "nothing abnormal" line, whereas an empty validity text drops that section with its heading.
  // The totals are passed in, not counted from the text, so a new case must keep them in step with
  // its sections.
  std::string s = "- 基本構造検査 -\n" + (structure.empty() ? std::string("異常ありません\n") : structure);
  s += "\n- Tag 相関関係検査 -\n" + (correlation.empty() ? std::string("異常ありません\n") : correlation);
  if (!valid.empty()) s += "\n- TIFF 6.0 妥当性検査 -\n" + valid;
  s += "\nTotal   : " + std::to_string(errors) + " Error(s) " + std::to_string(warnings) + " Warning(s)\n";
  return s + "  総評  : " + verdict(errors, warnings, style) + "\n";
}

const std::string kG8 = "Class G 8 BitsSample";

const std::string kT256 = "Class Towns 256 Color";

// The clean starting point of most cases: 8 x 2 pixels in 16 bytes, one strip. A case changes one
// thing in it, so whatever the report then shows comes from that change.
TiffBuilder grey8() { return simpleImage(8, 2, 8, 1, 1, Bytes(16, 0x80)); }

// An 8-pixel-wide grey image of `length` rows in `n` strips of `rows`
// rows, with `counts` byte counts (0: no StripByteCounts); with `planes`
// 3, an RGB image in separate planes, `n` strips for all three.
TiffBuilder strips(uint32_t length, uint32_t rows, int n, int counts, uint16_t planes = 1) {
  // Tags are added in ascending order, so the result needs no sorted() and causes no order
  // warning. Every strip holds the full 8 * rows bytes, even the last: 100 rows in strips of 30
  // leave 10 for the fourth, yet it stores 240 bytes like the others, and the checker accepts
  // that.
  TiffBuilder b;
  std::vector<int> blobs;
  for (int i = 0; i < n; ++i) blobs.push_back(b.blob(Bytes(8 * rows, 0x40)));
  b.longVal(254, 0).shortVal(256, 8).shortVal(257, static_cast<uint16_t>(length));
  // BitsPerSample has one value per sample, so an image in three planes needs three of them, or
  // the entry would not describe RGB.
  if (planes == 1) b.shortVal(258, 8);
  else b.shorts(258, std::vector<uint32_t>(planes, 8));
  b.shortVal(259, 1).shortVal(262, planes == 1 ? 1 : 2).stripOffsets(blobs).shortVal(277, planes).longVal(278, rows);
  // The number of counts is independent of the number of strips, so that a case can make the two
  // lists disagree or leave the tag out.
  if (counts > 0) b.longs(279, std::vector<uint32_t>(static_cast<size_t>(counts), 8 * rows));
  b.rationals(282, {{72, 1}}).rationals(283, {{72, 1}});
  if (planes != 1) b.shortVal(284, 2);
  return b.shortVal(296, 2);
}

// -c (plain) or -c -d1 (joking), without the banner.
RunResult check(TempDir& dir, const Bytes& file, int style, std::vector<std::string> extra = {}) {
  // Each call overwrites the same file, so a report always belongs to the bytes just passed in.
  // The style option may follow the file name on the command line.
  writeFile(dir / "t.tif", file);
  std::vector<std::string> args = {"-nl", "-c", dir / "t.tif"};
  if (style == 1) args.push_back("-d1");
  args.insert(args.end(), extra.begin(), extra.end());
  return audit(args);
}

// Guards against false alarms: the fixture of each class, in either byte order, must reach 100 %
// with no findings and nothing on stderr. The fixture's name has to equal the class name the
// program prints.
TEST(TagauditCheck, CleanFileOfEachClassInBothStylesAndByteOrders) {
  TempDir dir;
  for (bool big : {false, true}) {
    for (auto& f : cleanClassFixtures(big)) {
      for (int style : {0, 1}) {
        SCOPED_TRACE(std::string(f.name) + (big ? " MM" : " II") + " style " + std::to_string(style));
        RunResult r = check(dir, f.builder.sorted().build(), style);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, sjis(report("", "", validity(f.name, {}, 100), 0, 0, style)));
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

// One row of the table. The file is built by a function, so each style starts from a fresh
// builder, and the three sections are functions of the style because their wording depends on it.
struct Finding {
  const char* name;
  std::function<TiffBuilder()> make;
  // Expected structure, correlation and validity sections for a style.
  std::function<std::string(int)> structure, correlation, valid;
  // Totals for the whole report, the same in both styles: findings of the first two sections plus
  // one warning for each tag listed as absent. A grey file without ResolutionUnit expects 2, one
  // from the correlation check and one from the list.
  int errors, warnings;
};

// Stands for a section without findings; report() turns the empty text into the "nothing abnormal"
// line.
std::string none(int) { return ""; }
std::string cleanG8(int) { return validity(kG8, {}, 100); }

TEST(TagauditCheck, EachKindOfFindingInBothStyles) {
  // The last argument of raw() is the entry's four value bytes as one number in a little-endian
  // file. 0x78006261 is stored as 61 62 00 78: with ASCII count 3 the string "ab" and its NUL are
  // complete and the fourth byte is a stray one, hence the count warning. 0x00636261 with count 4
  // uses all four bytes and passes.
  const std::vector<Finding> cases = {
      {"6.0 type and unknown tag",
       [] { return grey8().bytes(40000, {1, 2}, 6); },
       [](int s) { return "Private Tag(9c40)\n" + W(kNewType, s) + "Private Tag(9c40)\n" + W(kUndefined, s); },
       none, cleanG8, 0, 2},
      {"type 0",
       [] { return grey8().raw(270, 0, 0, 0).sorted(); },
       [](int s) {
         // One entry, two errors: type 0 is no type at all, and it is also not the ASCII that
         // ImageDescription must have. The second finding has another layout, with the tag name on
         // the "Error" line and the indented reason below, so E() does not fit it.
         return "ImageDescription Tag(10e)\n" + E(kBadType, s) + "Error   : ImageDescription Tag(10e)\n" +
                (s ? " ASCII以外のTagなんか知りません\n" : " ASCII以外の型で定義されています\n");
       },
       none, cleanG8, 2, 0},
      {"types TIFF 6.0 does not know, and the check goes on",
       [] {
         // Four entries in one file show that a bad type does not stop the check. Tag 700 has a
         // valid type and is merely unknown.
         return grey8().raw(34665, 13, 1, 8).raw(40001, 16, 1, 0).raw(40002, 0, 2, 0).shortVal(700, 1).sorted();
       },
       [](int s) {
         // In tag order after sorted(): 700 is 2bc, 34665 is 8769, 40001 is 9c41 and 40002 is
         // 9c42. The three entries with a bad type get that error alone, without the unknown-tag
         // warning as well, which makes 3 errors and 1 warning.
         return "2BC Tag(2bc)\n" + W(kUndefined, s) + "Private Tag(8769)\n" + E(kUnusedType, s) +
                "Private Tag(9c41)\n" + E(kUnusedType, s) + "Private Tag(9c42)\n" + E(kBadType, s);
       },
       none, cleanG8, 3, 1},
      {"16-bit grey with alpha: checked as 8-bit grey is",
       [] { return simpleImage(8, 2, 16, 2, 1, Bytes(64, 0x80)).shortVal(338, 2).sorted(); }, none, none, cleanG8,
       0, 0},
      {"16-bit RGB: checked as 8-bit RGB is",
       [] { return simpleImage(8, 2, 16, 3, 2, Bytes(96, 0x80)).sorted(); }, none, none,
       [](int) { return validity("Class R", {}, 100); }, 0, 0},
      {"ASCII count 3 with a fourth byte",
       [] { return grey8().raw(270, 2, 3, 0x78006261).sorted(); },
       [](int s) { return "ImageDescription Tag(10e)\n" + W(kCount, s); }, none, cleanG8, 0, 1},
      {"ASCII count 4 ending in NUL passes",
       [] { return grey8().raw(270, 2, 4, 0x00636261).sorted(); }, none, none, cleanG8, 0, 0},
      {"SHORT count 1 with a second half",
       [] { return grey8().raw(274, 3, 1, 0x00050001).sorted(); },
       [](int s) { return "Orientation Tag(112)\n" + W(kCount, s); }, none, cleanG8, 0, 1},
      {"one-type rule",
       [] { return grey8().remove(282).raw(282, 3, 1, 72).sorted(); },
       [](int s) {
         // XResolution is stored here as a SHORT of 72. The value is sensible, so the type alone
         // causes the error.
         return std::string("Error   : XResolution Tag(11a)\n") +
                (s ? " Rational以外のTagなんか知りません\n" : " Rational以外の型で定義されています\n");
       },
       none, cleanG8, 1, 0},
      {"two rows for T4Options",
       [] { return grey8().shortVal(292, 4).sorted(); },
       [](int s) {
         std::string one = std::string("Error   : T4 Options Tag(124)\n") +
                           (s ? " unsigned long以外のTagなんか知りません\n" : " unsigned long以外の型で定義されています\n");
         // A single T4Options entry of the wrong type yields the same error twice, and both count
         // towards the total of 2.
         return one + one;
       },
       none, cleanG8, 2, 0},
      {"two-type rule",
       [] { return grey8().bytes(322, {8}); },
       [](int s) {
         // TileWidth may be SHORT or LONG, so this message names both types; the entry here is a
         // BYTE. A lone TileWidth does not make the checker look for the other tile tags, so the
         // correlation section stays empty.
         return std::string("Error   : TileWidth Tag(142)\n") +
                (s ? " unsigned short,でもunsigned longでもないTagなんか知りません\n"
                   : " unsigned short, unsigned longのどちらでもない型で定義されています\n");
       },
       none, cleanG8, 1, 0},
      {"unknown tag inline, and at an offset (no finding)",
       [] { return grey8().shortVal(700, 1).shorts(701, {1, 2, 3}); },
       [](int s) { return "2BC Tag(2bc)\n" + W(kUndefined, s); }, none, cleanG8, 0, 1},
      {"tags stored out of order",
       [] { return grey8().remove(258).shortVal(258, 8); },
       [](int s) { return "Resolution Unit Tag(128)\nBitsPerSample Tag(102)\n" + W(kOrder, s); }, none, cleanG8,
       0, 1},
      {"a repeated tag is in order", [] { return grey8().shortVal(258, 8).sorted(); }, none, none, cleanG8, 0, 0},
      {"unreadable next-IFD link",
       [] {
         // Everything before the directory, so that the cut falls in the link.
         TiffBuilder b = grey8().remove(282).remove(283);
         int x = b.blob(rationalBytes(b, 72, 1));
         int y = b.blob(rationalBytes(b, 72, 1));
         // The next-directory link is the last four bytes of the directory. Cutting two leaves
         // half a link, while all entries and their values stay readable, so the link error is the
         // only finding. sorted() is needed because the two resolutions were added behind tag 296.
         return b.offsetOf(282, 5, 1, x).offsetOf(283, 5, 1, y).sorted().truncate(2);
       },
       [](int s) { return E(kLink, s); }, none, cleanG8, 1, 0},
      {"SubfileType without NewSubfileType",
       [] { return grey8().remove(254).shortVal(255, 1).sorted(); }, none,
       [](int s) { return "Lost    : NewSubfileType Tag(fe)\n" + W(kOldSubfile, s); }, cleanG8, 0, 1},
      {"no subfile type",
       [] { return grey8().remove(254); }, none,
       [](int s) { return "Lost    : SubfileType Tag(ff)\nLost    : NewSubfileType Tag(fe)\n" + W(kNoSubfile, s); },
       cleanG8, 0, 1},
      {"further image after NewSubfileType 0",
       [] { return grey8().nextIfd(8); }, none,
       [](int s) { return "NewSubfileType Tag(fe)\n" + E(kNextIfd, s); }, cleanG8, 1, 0},
      {"further image after SubfileType 1 and NewSubfileType 0",
       [] { return grey8().shortVal(255, 1).sorted().nextIfd(8); }, none,
       [](int s) { return "SubfileType Tag(ff)\nNewSubfileType Tag(fe)\n" + E(kNextIfd, s); }, cleanG8, 2, 0},
      {"further image announced by NewSubfileType 2",
       [] { return grey8().remove(254).longVal(254, 2).sorted().nextIfd(8); }, none, none, cleanG8, 0, 0},
      {"resolution without ResolutionUnit",
       [] { return grey8().remove(296); }, none,
       [](int s) { return "Lost    : Resolution Unit Tag(128)\n" + W(kNoResUnit, s); },
       [](int) { return validity(kG8, {"Resolution Unit Tag(128)"}, 90); }, 0, 2},
      {"LZW without StripByteCounts",
       [] { return grey8().remove(259).shortVal(259, 5).remove(279).sorted(); }, none,
       [](int s) { return "Lost    : StripByteCounts Tag(117)\n" + E(kNoCounts, s); },
       [](int) { return validity(kG8, {"StripByteCounts Tag(117)"}, 90); }, 1, 1},
      {"no StripOffsets",
       [] { return grey8().remove(273); }, none,
       [](int s) { return "Lost    : StripOffsets Tag(111)\n" + E(kNoOffsets, s); },
       [](int) { return validity(kG8, {"StripOffsets Tag(111)"}, 90); }, 1, 1},
      {"three strips where RowsPerStrip asks for four",
       [] { return strips(100, 30, 3, 3); }, none,
       [](int s) {
         // 100 rows at 30 a strip need 4 strips, the last one partly filled, and the file has 3.
         // The hint with the right number follows the message in both styles.
         return "StripOffsets Tag(111)\nRowsPerStrip Tag(116)\n" + E(kStripCount, s) + "この構成では 4 個格納される筈です\n";
       },
       cleanG8, 1, 0},
      {"four strips of 30 rows for 100", [] { return strips(100, 30, 4, 4); }, none, none, cleanG8, 0, 0},
      // Separate planes have the strips of every plane in one list.
      {"separate planes: four strips of 30 rows for 100 in each of three",
       [] { return strips(100, 30, 12, 12, 3); }, none, none, [](int) { return validity("Class R", {}, 100); }, 0, 0},
      {"separate planes: four strips of 30 rows for 100 in all",
       [] { return strips(100, 30, 4, 4, 3); }, none,
       [](int s) {
         // Each plane needs 4 strips for its 100 rows, so three planes need 12. Four would be
         // enough only if the planes were not counted, as in the interleaved case above.
         return "StripOffsets Tag(111)\nRowsPerStrip Tag(116)\n" + E(kStripCount, s) + "この構成では 12 個格納される筈です\n";
       },
       [](int) { return validity("Class R", {}, 100); }, 1, 0},
      {"single strip byte count",
       [] { return simpleImage(10, 20, 1, 1, 0, Bytes(30, 0)); }, none,
       [](int s) { return "StripByteCounts Tag(117)\n" + E(kByteCount, s) + "この構成では 40 になるはずです\n"; },
       [](int) { return validity("Class B", {}, 100); }, 1, 0},
      {"RowsPerStrip 4294967295",
       [] { return simpleImage(100, 50, 8, 3, 2, Bytes(15000, 0)).remove(278).longVal(278, 0xFFFFFFFFu).sorted(); },
       none, none, [](int) { return validity("Class R", {}, 100); }, 0, 0},
      {"LZW byte count is not compared",
       [] { return simpleImage(10, 20, 1, 1, 0, Bytes(30, 0)).remove(259).shortVal(259, 5).sorted(); }, none, none,
       [](int) { return validity("Class B", {}, 100); }, 0, 0},
      {"tiles and no strips: the tile directory is checked",
       [] {
         // The 256 image bytes already in the builder serve as the one 16 x 16 tile, so tile
         // offset and byte count are right and the correlation check has nothing to report.
         return simpleImage(16, 16, 8, 1, 1, Bytes(256, 0)).remove(273).remove(278).remove(279)
             .shortVal(322, 16).shortVal(323, 16).offsetOf(324, 4, 1, 0).longVal(325, 256).sorted();
       },
       none, none,
       [](int) {
         // The validity check still asks for the strip tags of this class, tiles or not. One, two
         // and three absent tags give 90, 81 and 72 % in this table, which fits 10, 9 and 8 out of
         // 11, rounded down.
         return validity(kG8, {"StripOffsets Tag(111)", "RowsPerStrip Tag(116)", "StripByteCounts Tag(117)"}, 72);
       },
       0, 3},
      {"two offsets and one byte count",
       [] { return strips(20, 10, 2, 1); }, none,
       [](int s) { return "StripOffsets Tag(111)\nStripByteCounts Tag(117)\n" + E(kCountsDiffer, s); }, cleanG8, 1, 0},
      {"two strips without byte counts",
       [] { return strips(20, 10, 2, 0); }, none,
       [](int s) { return "StripByteCounts Tag(117)\n" + W(kNeedCounts, s); },
       [](int) { return validity(kG8, {"StripByteCounts Tag(117)"}, 90); }, 0, 2},
      {"ColorMap too long for 4 bits",
       [] { return paletteImage(4).remove(320).shorts(320, colourMap(8)); }, none,
       [](int s) {
         // A 4-bit image needs 2^4 * 3 = 48 values, and the map built for 8 bits is too long. The
         // line with the right number belongs to the plain style; the joking one leaves it out,
         // unlike the hints for strips and byte counts.
         return "ColorMap Tag(140)\n" + E(kColorMap, s) + (s == 0 ? "この場合の適正な格納値は48です。\n" : "");
       },
       [](int) { return validity("Class P 4 BitsSample", {}, 100); }, 1, 0},
      {"grey without ResolutionUnit and StripByteCounts",
       [] { return grey8().remove(296).remove(279); }, none,
       [](int s) { return "Lost    : Resolution Unit Tag(128)\n" + W(kNoResUnit, s); },
       [](int) { return validity(kG8, {"StripByteCounts Tag(117)", "Resolution Unit Tag(128)"}, 81); }, 0, 3},
      {"Towns 256 at 150/2 dpi",
       [] { return townsImage(8, 255, 150, 2); }, none, none,
       [](int s) { return validity(kT256, {}, 99, "XResolution Tag(11a)\n" + W(kTownsValue, s)); }, 0, 0},
      {"Towns 256 without MaxSampleValue",
       [] { return townsImage(8, 255).remove(281); }, none, none,
       [](int s) { return validity(kT256, {}, 99, "MaxSampleValue Tag(119)\n" + W(kTownsMulti, s)); }, 0, 0},
      {"Towns 256 with its XResolution elsewhere",
       [] { return townsImage(8, 255).remove(282).rationals(282, {{75, 1}}).sorted(); }, none, none,
       [](int s) { return validity(kT256, {}, 99, "XResolution Tag(11a)\n" + W(kTownsOffset, s)); }, 0, 0},
      {"Towns 16 laid out as any other file",
       [] { return simpleImage(8, 2, 4, 1, 1, Bytes(8, 0x12)).shortVal(266, 2).sorted(); }, none, none,
       [](int s) {
         // Six lines, yet the totals stay 0 and 0. Each resolution is reported twice, once for its
         // value and once for its place in the file, in the order the checker visits the tags.
         return validity("Class Towns  16 Color", {}, 97,
                         "XResolution Tag(11a)\n" + W(kTownsValue, s) + "XResolution Tag(11a)\n" + W(kTownsOffset, s) +
                             "YResolution Tag(11b)\n" + W(kTownsValue, s) + "YResolution Tag(11b)\n" +
                             W(kTownsOffset, s) + "StripOffsets Tag(111)\n" + W(kTownsOffset, s) +
                             "MaxSampleValue Tag(119)\n" + W(kTownsMulti, s));
       },
       0, 0},
      {"Towns 32K without resolutions, in two strips",
       [] {
         TiffBuilder b = townsImage(16, 0x7FFF).remove(282).remove(283).remove(273).remove(279).remove(278);
         int a = b.blob(Bytes(16, 0)), c = b.blob(Bytes(16, 0));
         // The old strip tags were removed first so that none occurs twice. sorted() puts the new
         // ones back in place; otherwise an order warning would join the expected findings.
         return b.stripOffsets({a, c}).longVal(278, 1).longs(279, {16, 16}).sorted();
       },
       none, none,
       [](int s) {
         // The absent resolutions appear twice, in the numbered list and as "Lost" lines of the
         // Towns part. Only the list counts, which gives the 2 warnings.
         return validity("Class Towns 32K Color", {"XResolution Tag(11a)", "YResolution Tag(11b)"}, 78,
                         W(kTownsMulti, s) + "Lost    : XResolution Tag(11a)\n" + W(kTownsRes, s) +
                             "Lost    : YResolution Tag(11b)\n" + W(kTownsRes, s) + "StripOffsets Tag(111)\n" +
                             W(kTownsOffset, s));
       },
       0, 2},
      {"Class Y with JPEG compression",
       [] { return simpleImage(4, 2, 8, 3, 6, Bytes(24, 0)).remove(259).shortVal(259, 6).sorted(); }, none,
       [](int s) {
         // For this class with JPEG compression the checker looks for the tile tags, although the
         // image is stored in a strip. Byte counts are reported before offsets, and both are
         // errors.
         return "Lost    : TileByteCounts Tag(145)\n" + E(kNoCounts, s) + "Lost    : TileOffsets Tag(144)\n" +
                E(kNoOffsets, s);
       },
       [](int) {
         // All eleven listed tags count as warnings, next to the 2 errors above. The score of 45 %
         // fits 9 tags present out of 20.
         return validity("Class Y",
                         {"TileWidth Tag(142)", "TileLength Tag(143)", "TileOffsets Tag(144)", "TileByteCounts Tag(145)",
                          "JPEGProc Tag(200)", "JPEGQTable Tag(207)", "JPEGDCTable Tag(208)", "JPEGACTable Tag(209)",
                          "YCbCrCoefficients Tag(211)", "YCbCrSubSampling Tag(212)", "ReferenceBlackWhite Tag(214)"},
                         45);
       },
       2, 11},
  };

  TempDir dir;
  for (const Finding& f : cases) {
    for (int style : {0, 1}) {
      SCOPED_TRACE(std::string(f.name) + " style " + std::to_string(style));
      RunResult r = check(dir, f.make().build(), style);
      EXPECT_EQ(r.out, sjis(report(f.structure(style), f.correlation(style), f.valid(style), f.errors, f.warnings,
                                   style)));
      EXPECT_EQ(r.err, "");
      // The printing mode ends with 0 even when the report contains errors; findings reach the
      // exit status only with -c1.
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(TagauditCheck, ClassWithoutScoreReportsAndPrintsNoPercentage) {
  TempDir dir;
  RunResult r = check(dir, simpleImage(4, 2, 8, 3, 8, Bytes(24, 0)).build(), 0);
  // Written out in full because validity() always adds a search result and a score. Here the
  // section breaks off after the dots, so a single line break leads straight to the totals. The
  // totals and verdict are those of a file without findings, and the notice goes to stderr.
  std::string expected = "- 基本構造検査 -\n異常ありません\n\n- Tag 相関関係検査 -\n異常ありません\n"
                         "\n- TIFF 6.0 妥当性検査 -\nClass R CIELAB. として認識可能なファイルです\n"
                         "TIFF Rev6.0としての妥当性を検証します..."
                         "\nTotal   : 0 Error(s) 0 Warning(s)\n  総評  : TIFF仕様書のガイドラインにそったファイルです\n";
  EXPECT_EQ(r.out, sjis(expected));
  EXPECT_EQ(r.err, libLine("解析処理がまだ組み込まれてません^^;"));
}

// The status with findings is class code * 16, plus 8 when the directory stands right behind the
// header and plus 4 for little-endian. A P8 file with both gives 9 * 16 + 8 + 4 = 156. Without
// findings it is 0 whatever the class. The highest value here, 236, still fits an 8-bit exit
// status.
TEST(TagauditCheck, QuietLevelCarriesClassPlacementAndByteOrder) {
  struct Case {
    const char* name;
    TiffBuilder builder;
    bool finding;
    int status;
  };
  // Finds a fixture by its class code, the number that later forms the upper four bits of the
  // status. An unknown code yields an empty builder, whose file cannot give the expected status.
  auto fixture = [](int code, bool big) {
    for (auto& f : cleanClassFixtures(big))
      if (f.code == code) return f.builder;
    return TiffBuilder();
  };
  // Bytes in front of the TIFF data. The file is still examined, but the bit for a directory at
  // the head is no longer set: 9 * 16 + 4 instead of 9 * 16 + 8 + 4.
  Bytes prefix(128, 'p');
  const std::vector<Case> cases = {
      {"P8 II head", fixture(9, false).ifdAtHead(true), true, 9 * 16 + 8 + 4},
      {"P8 II head clean", fixture(9, false).ifdAtHead(true), false, 0},
      {"P8 II head after a prefix", fixture(9, false).ifdAtHead(true).prefix(prefix), true, 9 * 16 + 4},
      {"B II head", fixture(1, false).ifdAtHead(true), true, 16 + 8 + 4},
      {"B MM tail", fixture(1, true), true, 16},
      {"B MM head", fixture(1, true).ifdAtHead(true), true, 16 + 8},
      {"R II tail", fixture(5, false), true, 5 * 16 + 4},
      {"G8 MM head", fixture(4, true).ifdAtHead(true), true, 4 * 16 + 8},
      {"Towns 256 II tail", fixture(11, false), true, 11 * 16 + 4},
      {"S MM tail", fixture(13, true), true, 13 * 16},
      {"Y II head", fixture(14, false).ifdAtHead(true), true, 14 * 16 + 8 + 4},
  };
  TempDir dir;
  // The loop takes a copy because the table is const and the builder is changed below.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // One warning: an unknown tag with its value in the entry.
    if (c.finding) c.builder.shortVal(700, 1);
    writeFile(dir / "q.tif", c.builder.sorted().build());
    RunResult r = audit({"-c1", "-nl", dir / "q.tif"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }

  // A file the checker cannot examine gives 2: bits 0 and 1 say that there
  // is no check result (0 would pass it for a clean file).
  writeFile(dir / "junk.tif", Bytes(64, 'z'));
  RunResult r = audit({"-c1", "-nl", dir / "junk.tif"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Foreign content gives two lines, first the failed search for a byte-order mark and then the
  // general refusal. A file that does not exist gives just the second.
  EXPECT_EQ(r.err, libLine("ﾊﾞｲﾄｵｰﾀﾞｰﾏｰｶが検出出来ません") +
                       libLine("指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"));
}

TEST(TagauditCheck, NoCountsOrVerdictWhenTheFileCannotBeExamined) {
  TempDir dir;
  RunResult r = audit({"-nl", "-c", dir / "missing.tif"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, libLine("指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"));

  // 16-bit palette indices: no class.
  writeFile(dir / "g16.tif", simpleImage(4, 2, 16, 1, 3, Bytes(16, 0)).shorts(320, {0, 0, 0}).build());
  // This file is readable TIFF but fits no class, so it is refused with its own message and, like
  // an absent file, prints neither totals nor verdict.
  r = audit({"-nl", "-c", dir / "g16.tif"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, libLine("この形式のTIFFには対応していません"));
}

}  // namespace

namespace {

// A check that cannot run (missing, empty, cut-short or foreign file) ends
// with 2 in both modes: bits 0 and 1 of a check status are never set
// otherwise, so a script or tagmend can tell that no result exists.
TEST(TagauditCheck, AFileThatCannotBeExaminedEndsWith2) {
  TempDir dir;
  const Bytes whole = grey8().sorted().build();  // directory after the image
  TiffBuilder cut = grey8().sorted();
  cut.truncate(40);  // the directory cut off in the middle of its entries
  writeFile(dir / "empty.tif", {});
  // The header's 8 bytes and the 16 pixels are kept, so the directory offset in the header points
  // past the end of the file.
  writeFile(dir / "headonly.tif", Bytes(whole.begin(), whole.begin() + 8 + 16));  // image, no directory
  writeFile(dir / "cut.tif", cut.build());
  writeText(dir / "text.tif", "plain words, not an image\n");
  for (const char* name : {"missing.tif", "empty.tif", "headonly.tif", "cut.tif", "text.tif"}) {
    for (const char* mode : {"-c1", "-c"}) {
      SCOPED_TRACE(std::string(name) + " " + mode);
      RunResult r = audit({"-nl", mode, dir / name});
      EXPECT_EQ(r.status, 2);
      // Just the presence of a message is checked, since its wording depends on how far the reader
      // got.
      EXPECT_NE(r.err, "");
    }
  }
  // the whole file is examined: a clean one still ends with 0
  writeFile(dir / "whole.tif", whole);
  EXPECT_EQ(audit({"-nl", "-c1", dir / "whole.tif"}).status, 0);
}

// 65536 findings are counted as such: in 16 bits they wrapped to none and
// the file got the verdict of a clean one (and status 0 from -c1).
TEST(TagauditCheck, CountersDoNotWrapAt65536) {
  TempDir dir;
  TiffBuilder b = grey8().sorted();
  // Unknown tags after every known one: an SBYTE with a stray byte after
  // its value gives three warnings, a BYTE with one gives two.
  // 21844 x 3 + 2 x 2 = 65536.
  for (int i = 0; i < 21844; ++i) b.raw(60000, 6, 1, 0x0101);
  // The value field 0x0101 holds one counted byte and one stray byte. A BYTE gives the count and
  // unknown-tag warnings, an SBYTE the new-type warning too. Repeating tag 60000 adds no order
  // warning, since equal tags count as in order, and the 21846 extra entries fit the directory's
  // 16-bit entry count.
  for (int i = 0; i < 2; ++i) b.raw(60000, 1, 1, 0x0101);
  writeFile(dir / "many.tif", b.build());

  RunResult r = audit({"-nl", "-nc", "-c", dir / "many.tif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nTotal   : 0 Error(s) 65536 Warning(s)\n"), std::string::npos);
  // The verdict must come from the full count as well: 65536 warnings belong to the worst row,
  // whereas a count of 0 would select the best one.
  EXPECT_NE(r.out.find(sjis("  総評  : " + verdict(0, 65536, 0) + "\n")), std::string::npos);
  EXPECT_EQ(r.out.find(sjis("- 基本構造検査 -\n異常ありません")), std::string::npos);

  // quiet: the findings set the class status (Class G 8, little-endian)
  EXPECT_EQ(audit({"-nl", "-c1", dir / "many.tif"}).status, 4 * 16 + 4);
}

}  // namespace
