// The checker's driver, its line printers and the structure check of every
// directory entry.
#include "tagaudit.h"
#include "tw_console.h"

// Audits the directory of a TIFF file, prints its findings and folds them into one 16-bit result.
// check_tiff_file opens the image, detects its class, reads the entries again in raw form and
// walks them through check_entry, then hands the same image and counters to check_correlation and,
// on request, check_validity. Errors and warnings are counted apart, and the totals choose the
// closing verdict. The printers here test check_output, which the quiet option clears, while
// counting goes on regardless of it. The image must stay open until the result has been built from
// its fields.
int16_t check_output = 1;

namespace {

// Indexed by the TIFF type code, so the order is fixed: 3 gives "unsigned short". Entry 0 is only
// a filler, since 0 in a rule means that there is no second type.
constexpr const char* kTypeNames[13] = {
    "",          "unsigned char", "ASCII",        "unsigned short", "unsigned long",
    "Rational",  "signed char",   "undefined",    "signed short",   "signed long",
    "signed Rational", "float",   "double",
};

struct TYPERULE {
  uint16_t tag;
  uint16_t types[2];  // 0: no second type
};

constexpr uint16_t S = TW_TYPE_SHORT, L = TW_TYPE_LONG, A = TW_TYPE_ASCII, R = TW_TYPE_RATIONAL,
                   B = TW_TYPE_BYTE;

// Searched in this order; some tags have two rows and both are applied.
constexpr TYPERULE type_rule_table[] = {
    {254, {L, 0}},   {255, {S, 0}},   {256, {S, L}},   {257, {S, L}},   {258, {S, 0}},
    {259, {S, 0}},   {262, {S, 0}},   {263, {S, 0}},   {264, {S, 0}},   {265, {S, 0}},
    {266, {S, 0}},   {269, {A, 0}},   {270, {A, 0}},   {271, {A, L}},   {272, {A, 0}},
    {273, {S, L}},   {274, {S, 0}},   {277, {S, 0}},   {278, {S, L}},   {279, {S, L}},
    {280, {S, 0}},   {281, {S, 0}},   {282, {R, 0}},   {283, {R, 0}},   {284, {S, 0}},
    {285, {A, 0}},   {286, {R, 0}},   {287, {R, 0}},   {290, {S, 0}},   {291, {S, 0}},
    {292, {L, 0}},   {293, {L, 0}},   {296, {S, 0}},   {297, {S, 0}},   {300, {S, 0}},
    {301, {S, 0}},   {305, {A, 0}},   {306, {A, 0}},   {315, {A, 0}},   {316, {A, 0}},
    {317, {S, 0}},   {318, {R, 0}},   {319, {R, 0}},   {320, {S, 0}},   {321, {S, 0}},
    {322, {S, L}},   {323, {S, L}},   {324, {L, 0}},   {325, {S, L}},   {332, {S, 0}},
    {333, {A, 0}},   {334, {S, 0}},   {336, {B, S}},   {337, {A, 0}},   {338, {S, 0}},
    {33432, {A, 0}}, {292, {L, 0}},   {293, {L, 0}},   {301, {S, 0}},   {512, {S, 0}},
    {513, {L, 0}},   {514, {L, 0}},   {515, {S, 0}},   {517, {S, 0}},   {518, {S, 0}},
    {519, {L, 0}},   {520, {L, 0}},   {521, {L, 0}},   {529, {R, 0}},   {530, {S, 0}},
    {531, {S, 0}},   {532, {R, 0}},   {33432, {A, 0}},
};
// Adding or removing a row means changing this number too.
static_assert(sizeof type_rule_table / sizeof type_rule_table[0] == 73);

// A pair holds two wordings of one finding, a sober one and a mocking one; style_index picks
// between them when it is printed.
constexpr MSGPAIR kNewType = {{"TIFF Rev6.0 相当のデータタイプが指定されています",
                               "誰がこんなデータタイプを使ってるんでしょうか^^;"}};
constexpr MSGPAIR kBadType = {{"規定外のデータタイプが指定されています",
                               "Tagの構造見直して出直してきなさい^^;"}};
constexpr MSGPAIR kUnusedType = {{"TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません",
                                 "Tagの構造見直して出直してきなさい^^;"}};
constexpr MSGPAIR kCountMismatch = {{"Dataの記録数がCountと異なります",
                                     "Dataの記録数が合いません、このTagは嘘吐きです（笑）"}};
constexpr MSGPAIR kUndefinedTag = {{"規定外もしくは拡張されたTagIDが指定されています。",
                                    "Tagリスト見直して出直してきなさい^^;"}};
constexpr MSGPAIR kTagOrder = {{"Tagの格納順序は昇順でなければいけません",
                                "こんな基本的な間違いするソフトは捨てましょう^^;"}};
constexpr MSGPAIR kIfdLink = {{"IFDのターミネートブロックの構造が異常です",
                               "このIFDは壊れているので相手にされなくても文句言わないように^^;"}};
constexpr MSGPAIR kVerdictClean = {{"TIFF仕様書のガイドラインにそったファイルです",
                                    "おっけーだけど、念のためTagリストでもチェックしてみてね。"}};
constexpr MSGPAIR kVerdictFair = {{"問題ないと思いますが、TIFF6.0への対応を考えたほうが良いでしょう",
                                   "まー大丈夫でしょう・・たぶん^^;"}};
constexpr MSGPAIR kVerdictBad = {{"TIFF仕様書の再確認が必要なファイルです",
                                  "完全にお勉強が足りません。仕様書読み直して出直してらっしゃい^^;"}};

// Texts are UTF-8 in the source; the console printers convert only their
// format, so a text passed as an argument is converted here.
void print_line(const char* text) {
  // The temporary string lives until the call ends, so its c_str() stays valid that long.
  if (check_output) tw_printf("%s\n", tw_encode(text).c_str());
}

// The wording depends on whether the rule allows one type or two. The type names are plain ASCII,
// so they can be passed as arguments without tw_encode.
void print_type_rule_error(const TAGENTRY* e, const TYPERULE& rule, int style) {
  if (!check_output) return;
  const char* name = TwTagName(&e->tag);
  unsigned id = e->tag;
  if (rule.types[1] == 0) {
    if (style == 1)
      tw_printf("Error   : %s Tag(%x)\n %s以外のTagなんか知りません\n", name, id, kTypeNames[rule.types[0]]);
    else
      tw_printf("Error   : %s Tag(%x)\n %s以外の型で定義されています\n", name, id, kTypeNames[rule.types[0]]);
  } else {
    if (style == 1)
      tw_printf("Error   : %s Tag(%x)\n %s,でも%sでもないTagなんか知りません\n", name, id,
                kTypeNames[rule.types[0]], kTypeNames[rule.types[1]]);
    else
      tw_printf("Error   : %s Tag(%x)\n %s, %sのどちらでもない型で定義されています\n", name, id,
                kTypeNames[rule.types[0]], kTypeNames[rule.types[1]]);
  }
}

// The structure checks of one entry: returns its warnings, adds its errors.
int32_t check_entry(const TIFFIMG* img, const TAGENTRY* e, int32_t* errors, int style) {
  int32_t warnings = 0;
  if (entry_without_values(e)) {
    // Nothing more can be said of an entry whose values cannot be read.
    print_entry_line(e);
    print_error(e->type == 0 ? kBadType : kUnusedType, style);
    ++*errors;
    return 0;
  }
  // Types from SBYTE up are legal but belong to TIFF 6.0, so they cost a warning and the remaining
  // checks still run.
  if (e->type >= TW_TYPE_SBYTE) {
    print_entry_line(e);
    print_warning(kNewType, style);
    ++warnings;
  }
  // Entries whose values lie elsewhere stop here: the padding test and the type table below see
  // inline entries only.
  if (!e->inlineFlag) return warnings;

  bool countOk = true;
  uint8_t field[4];
  entry_field_bytes(img, e, field);
  // Looks for leftovers in the unused part of the four-byte field. Two BYTE values need field[2]
  // to be 0, though field[3] is not looked at; a single SHORT needs its second half to be 0.
  switch (e->type) {
    case 0:
      print_entry_line(e);
      print_error(kBadType, style);
      ++*errors;
      break;
    case TW_TYPE_BYTE: case TW_TYPE_ASCII: case TW_TYPE_SBYTE: case TW_TYPE_UNDEFINED:
      // The byte after the last value must be clear; a four-byte string
      // must end with its terminator.
      if (e->count < 4)
        countOk = field[e->count] == 0;
      else if (e->count == 4 && e->type == TW_TYPE_ASCII)
        countOk = field[3] == 0;
      break;
    case TW_TYPE_SHORT: case TW_TYPE_SSHORT:
      if (e->count == 1) countOk = tw_value_half(e, 1) == 0;
      break;
    default:
      break;
  }
  if (!countOk) {
    print_entry_line(e);
    print_warning(kCountMismatch, style);
    ++warnings;
  }

  bool known = false;
  for (const TYPERULE& rule : type_rule_table) {
    // The search does not stop at a match. Tag 292 has two rows, so giving it the type SHORT adds
    // two errors.
    if (rule.tag != e->tag) continue;
    known = true;
    // The second type counts only when it is not 0: tag 256 may be SHORT or LONG, whereas tag 258
    // given as LONG is an error.
    if (e->type != rule.types[0] && (rule.types[1] == 0 || e->type != rule.types[1])) {
      ++*errors;
      print_type_rule_error(e, rule, style);
    }
  }
  if (!known) {
    print_entry_line(e);
    print_warning(kUndefinedTag, style);
    ++warnings;
  }
  return warnings;
}

}  // namespace

// Rebuilds the four bytes of the value field from the decoded entry. Byte types are copied singly
// and shorts as two halves in the image's byte order; a count of 0 skips both and takes the 32-bit
// path.
void entry_field_bytes(const TIFFIMG* img, const TAGENTRY* e, uint8_t out[4]) {
  if (e->count != 0) {
    switch (e->type) {
      case TW_TYPE_BYTE: case TW_TYPE_ASCII: case TW_TYPE_SBYTE: case TW_TYPE_UNDEFINED:
        for (int i = 0; i < 4; ++i) out[i] = tw_value_byte(e, i);
        return;
      case TW_TYPE_SHORT: case TW_TYPE_SSHORT:
        TwPut16(out, tw_value_half(e, 0), img->byteOrder);
        TwPut16(out + 2, tw_value_half(e, 1), img->byteOrder);
        return;
      default:
        break;
    }
  }
  // One 32-bit number: LONG, FLOAT, or an entry without values.
  TwPut32(out, e->value, img->byteOrder);
}

void print_entry_line(const TAGENTRY* e) {
  if (check_output) tw_printf("%s Tag(%x)\n", TwTagName(&e->tag), static_cast<unsigned>(e->tag));
}

void print_tag_line(uint16_t id) {
  if (check_output) tw_printf("%s Tag(%x)\n", TwTagName(&id), static_cast<unsigned>(id));
}

void print_lost_line(uint16_t id) {
  if (check_output) tw_printf("Lost    : %s Tag(%x)\n", TwTagName(&id), static_cast<unsigned>(id));
}

void print_warning(const MSGPAIR& m, int style) {
  if (check_output) tw_printf("Warning : %s\n", tw_encode(m.text[style_index(style)]).c_str());
}

void print_error(const MSGPAIR& m, int style) {
  if (check_output) tw_printf("Error   : %s\n", tw_encode(m.text[style_index(style)]).c_str());
}

// Returns the first value of a tag, for a RATIONAL the first number of its pair. A returned 0 may
// be a real value, so callers must look at *found to tell it from a tag that is absent, unloadable
// or empty.
uint32_t first_tag_value(TIFFIMG* img, uint16_t id, int* found) {
  *found = 0;
  if (!TwFindTag(img, id)) return 0;
  TAGIMG* t = TwLoadTag(img, id);
  if (!t) return 0;
  uint32_t v = 0;
  bool have = false;
  if ((t->type == TW_TYPE_BYTE || t->type == TW_TYPE_ASCII) && t->bytes && t->count > 0) {
    v = t->bytes[0];
    have = true;
  } else if (t->type == TW_TYPE_RATIONAL) {
    // The pair block is sized in 16 bits: a count of 32768 holds no pair.
    if (t->values && static_cast<uint16_t>(2u * t->count) >= 2) {
      v = t->values[0];
      have = true;
    }
  } else if (t->values && t->count > 0) {
    v = t->values[0];
    have = true;
  }
  // v was copied out above, so the loaded tag can be released before returning.
  TwFreeTag(t);
  *found = have ? 1 : 0;
  return v;
}

int16_t check_tiff_file(const char* path, uint16_t options) {
  // The low byte of the options is the message style; the option flags are tested separately.
  const int style = options & 0xFF;
  // The flag is global and is not set back on return, so later calls in the same process stay
  // silent too.
  if (options & TA_OPT_QUIET) check_output = 0;

  TIFFIMG* img = TwOpen(path, TW_MODE_READ);
  if (!img) {
    tw_report(TW_E_OPEN_FAILED);
    return -1;
  }
  if (TwGetClass(img, 0) == -1) {
    tw_report(TW_E_UNSUPPORTED);
    TwClose(img);
    return -1;
  }
  TwClearTagList(img);
  // A number read that failed during class detection must not pass for a
  // fault of this read.
  twIoError = 0;
  if (TwReadIfdRaw(img, 1) == -1) {
    TwClose(img);
    return -1;
  }
  // Saved at once, because later reads may change twIoError; it is reported after the entries have
  // been listed.
  const bool linkUnreadable = twIoError != 0;

  // 32-bit counters: a directory of 32767 entries can give more findings
  // than 16 bits hold, and a count that wrapped to 0 would pass for a clean
  // file.
  int32_t errors = 0;
  int32_t warnings = 0;

  print_line("- 基本構造検査 -");
  TAGENTRY* sentinel = img->tagList;
  const TAGENTRY* prev = nullptr;
  // The list is circular: the walk starts behind the sentinel and ends on reaching it again, so an
  // empty list runs no checks.
  for (TAGENTRY* e = sentinel->next; e != sentinel; e = e->next) {
    warnings += check_entry(img, e, &errors, style);
    // The first entry is compared with 0 and cannot fail, and equal neighbours pass. As prev moves
    // on even after a fault, the order 257, 256, 258 gives one warning.
    if (e->tag < (prev ? prev->tag : 0)) {
      print_entry_line(prev);
      print_entry_line(e);
      print_warning(kTagOrder, style);
      ++warnings;
    }
    prev = e;
  }
  if (linkUnreadable) {
    ++errors;
    print_error(kIfdLink, style);
  }
  if (errors == 0 && warnings == 0) print_line("異常ありません");

  // The counters run on through all sections, so the "nothing found" line of this section needs
  // the counts from before it.
  const int32_t errorsBefore = errors;
  const int32_t warningsBefore = warnings;
  print_line("\n- Tag 相関関係検査 -");
  check_correlation(img, &errors, &warnings, style);
  if (errors == errorsBefore && warnings == warningsBefore) print_line("異常ありません");

  if (options & TA_OPT_VALIDITY) {
    print_line("\n- TIFF 6.0 妥当性検査 -");
    check_validity(img, &errors, &warnings, style);
  }

  const int32_t total = errors + warnings;
  if (check_output) {
    tw_printf("\nTotal   : %ld Error(s) %ld Warning(s)\n", static_cast<long>(errors), static_cast<long>(warnings));
    tw_printf("  総評  : ");
    // One to three warnings without an error still get the middle verdict; a fourth warning or a
    // single error gives the worst.
    const MSGPAIR& verdict = total == 0 ? kVerdictClean
                             : (errors == 0 && warnings <= 3) ? kVerdictFair
                                                              : kVerdictBad;
    print_line(verdict.text[style_index(style)]);
  }

  uint16_t result = 0;
  if (options & TA_OPT_QUIET) {
    // Quiet mode packs the class into the high byte, 0x80 for a directory at offset 8 and 0x40 for
    // Intel order. Class 5 with both and some finding gives 0x05C1.
    result = static_cast<uint16_t>((static_cast<uint16_t>(img->tiffClass) & 0xFF) << 8);
    if (img->ifdOffset == 8) result |= 0x80;
    if (img->byteOrder == TW_ORDER_INTEL) result |= 0x40;
  }
  if (total > 0) result |= 1;
  TwClose(img);
  // Bits 1 to 5 are never set, so no result can equal the -1 of a failure. A class byte of 0x80 or
  // more would make it negative, so compare with -1 rather than testing the sign.
  return static_cast<int16_t>(result);
}
