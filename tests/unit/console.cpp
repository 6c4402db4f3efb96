// Console text: Shift_JIS conversion and the choice of encoding.
#include <gtest/gtest.h>

#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_support.h"
#include "tw_console.h"

namespace {

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

TEST(Console, ShiftJisBytes) {
  struct Case {
    const char* utf8;
    const char* bytes;
  } cases[] = {
      {"ABC %d\n", "41 42 43 20 25 64 0A "},
      {"ﾌｧｲﾙ", "CC A7 B2 D9 "},          // half-width katakana are single bytes
      {"｡ﾟ", "A1 DF "},                   // both ends of the half-width range
      {"～", "81 60 "},                   // full-width tilde
      {"基本", "8A EE 96 7B "},
      {"総評", "91 8D 95 5D "},
      {"、。", "81 41 81 42 "},
      {"（笑）", "81 69 8F CE 81 6A "},
  };
  for (const auto& c : cases) {
    bool lossless = false;
    EXPECT_EQ(hex(tw_to_sjis(c.utf8, &lossless)), c.bytes) << c.utf8;
    EXPECT_TRUE(lossless) << c.utf8;
  }
}

TEST(Console, UnmappableAndInvalidInput) {
  bool lossless = true;
  EXPECT_EQ(tw_to_sjis("a\xF0\x9F\x98\x80" "b", &lossless), "a?b");
  EXPECT_FALSE(lossless);
  // Bytes that are not UTF-8 (a file name in another encoding) pass through.
  EXPECT_EQ(tw_to_sjis("\x8A\xEE"), "\x8A\xEE");
}

TEST(Console, FormatOnlyTheFormatIsConverted) {
  tw_console_set_charset(TW_CHARSET_SJIS);
  char buf[64];
  tw_snprintf(buf, sizeof buf, "名前 %s", "\xE5\x90\x8D");  // the argument stays UTF-8
  EXPECT_EQ(std::string(buf), "\x96\xBC\x91\x4F \xE5\x90\x8D");
  tw_console_set_charset(TW_CHARSET_UTF8);
  tw_snprintf(buf, sizeof buf, "名前 %s", "x");
  EXPECT_EQ(std::string(buf), "名前 x");
  tw_console_set_charset(TW_CHARSET_SJIS);
}

TEST(Console, OnlyAShiftJisCodesetGivesShiftJis) {
  struct Case {
    const char* codeset;
    TW_CHARSET expected;
  } cases[] = {
      {"SHIFT_JIS", TW_CHARSET_SJIS},      // what the C library says for ja_JP.SJIS
      {"Shift_JIS", TW_CHARSET_SJIS},      {"SJIS", TW_CHARSET_SJIS},
      {"sjis", TW_CHARSET_SJIS},           {"CP932", TW_CHARSET_SJIS},
      {"WINDOWS-31J", TW_CHARSET_SJIS},    {"windows-31j", TW_CHARSET_SJIS},
      {"UTF-8", TW_CHARSET_UTF8},          {"ANSI_X3.4-1968", TW_CHARSET_UTF8},  // C and POSIX
      {"EUC-JP", TW_CHARSET_UTF8},         {"ISO-8859-1", TW_CHARSET_UTF8},
      {"SHIFT_JISX0213", TW_CHARSET_UTF8}, {"SJIS-X", TW_CHARSET_UTF8},
      {"", TW_CHARSET_UTF8},               {nullptr, TW_CHARSET_UTF8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw_charset_for_codeset(c.codeset), c.expected) << (c.codeset ? c.codeset : "(null)");
}

// The names decided without loading the locale, and the ones left to the
// C library; where a name decides, the library agrees, whether the locale
// is installed or not.
TEST(Console, ALocaleNameDecidesOnlyWhatTheLocaleCannotChange) {
  struct Case {
    const char* name;
    int expected;  // -1: only the locale's data tells
  } cases[] = {
      {nullptr, TW_CHARSET_UTF8},       {"", TW_CHARSET_UTF8},
      {"C", TW_CHARSET_UTF8},           {"POSIX", TW_CHARSET_UTF8},
      {"C.UTF-8", TW_CHARSET_UTF8},     {"ja_JP.UTF-8", TW_CHARSET_UTF8},
      {"en_US.utf8", TW_CHARSET_UTF8},  {"de_DE.Utf-8@euro", TW_CHARSET_UTF8},
      {"xx_XX.UTF-8", TW_CHARSET_UTF8},  // not installed: the C locale
      {"ja_JP.SJIS", -1},               {"xx_XX.SJIS", -1},  // Shift_JIS only if installed
      {"ja_JP", -1},                    {"en_US", -1},       // the locale's own codeset
      {"ja_JP.eucJP", -1},              {"ja_JP.UTF-16", -1},
      {"c", -1},                        {"/usr/lib/locale/C.utf8", -1},
      {"ja_JP@UTF-8", -1},  // a modifier, not a codeset
  };
  for (const auto& c : cases) {
    const std::string label = c.name ? c.name : "(null)";
    EXPECT_EQ(tw_charset_for_locale_name(c.name), c.expected) << label;
    if (c.expected < 0 || !c.name || !*c.name) continue;
    std::string codeset;
    if (locale_t l = newlocale(LC_CTYPE_MASK, c.name, static_cast<locale_t>(nullptr))) {
      codeset = nl_langinfo_l(CODESET, l);
      freelocale(l);
    }
    EXPECT_EQ(tw_charset_for_codeset(codeset.c_str()), c.expected) << label;
  }
}

// Every text in the sources (string literals that hold non-ASCII
// characters) must have a Shift_JIS form.
void collectSources(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) collectSources(p, out);
    else if (n.size() > 4 && (n.ends_with(".cpp") || n.ends_with(".h"))) out.push_back(p);
  }
  closedir(d);
}

TEST(Console, EveryTextOfTheSystemHasAShiftJisForm) {
  std::vector<std::string> files;
  for (const char* sub : {"lib", "meter", "platform", "rawtotag", "tagtoraw", "tagaudit", "tagmend", "roz_arid"})
    collectSources(std::string(TW_SOURCE_DIR) + "/" + sub, files);
  ASSERT_FALSE(files.empty());
  int texts = 0;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();
    // string literals: "..." with escapes, outside comments
    for (size_t i = 0; i < src.size(); ++i) {
      if (src.compare(i, 2, "//") == 0) {
        i = src.find('\n', i);
        if (i == std::string::npos) break;
        continue;
      }
      if (src.compare(i, 2, "/*") == 0) {
        i = src.find("*/", i);
        if (i == std::string::npos) break;
        continue;
      }
      if (src[i] == '\'' && i + 2 < src.size()) {  // character literal
        size_t j = i + 1;
        while (j < src.size() && src[j] != '\'') j += (src[j] == '\\') ? 2 : 1;
        i = j;
        continue;
      }
      if (src[i] != '"') continue;
      size_t j = i + 1;
      std::string lit;
      while (j < src.size() && src[j] != '"') {
        if (src[j] == '\\') {
          lit += src[j];
          ++j;
        }
        if (j < src.size()) lit += src[j];
        ++j;
      }
      bool nonAscii = false;
      for (unsigned char c : lit) nonAscii |= c >= 0x80;
      if (nonAscii) {
        bool lossless = false;
        tw_to_sjis(lit, &lossless);
        EXPECT_TRUE(lossless) << f << ": " << lit;
        ++texts;
      }
      i = j;
    }
  }
  EXPECT_GT(texts, 30);
}

}  // namespace
