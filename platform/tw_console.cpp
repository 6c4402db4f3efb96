#include "tw_console.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Cp932Pair {
  uint16_t cp;
  uint16_t code;
};

constexpr Cp932Pair kCp932[] = {
#include "cp932_table.inc"
};

int g_charset = -1;
FILE* g_info = nullptr;  // null: standard output

FILE* info_stream() { return g_info ? g_info : stdout; }

bool equal_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// The codeset of the user's locale as the C library reports it. The
// program itself stays in the "C" locale: only the name is wanted, and
// character classes of a multibyte locale would change how options and
// names are read.
std::string locale_codeset() {
  std::string codeset;
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_CTYPE, "")) {
    if (const char* cs = nl_langinfo(CODESET)) codeset = cs;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

// The name setlocale(LC_CTYPE, "") goes by: the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty; null when none is.
const char* ctype_locale_name() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(var); v && *v) return v;
  return nullptr;
}

TW_CHARSET decide() {
  if (const char* v = std::getenv("TAGWORK_CHARSET"); v && *v) {
    if (equal_nocase(v, "UTF-8") || equal_nocase(v, "UTF8")) return TW_CHARSET_UTF8;
    for (const char* name : {"SJIS", "SHIFT_JIS", "CP932", "SHIFT-JIS"})
      if (equal_nocase(v, name)) return TW_CHARSET_SJIS;
  }
  // Loading a locale reads its alias file and its files on every start;
  // most names say the answer without that.
  if (int known = tw_charset_for_locale_name(ctype_locale_name()); known >= 0) return static_cast<TW_CHARSET>(known);
  return tw_charset_for_codeset(locale_codeset().c_str());
}

bool is_ascii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

}  // namespace

TW_CHARSET tw_charset_for_codeset(const char* codeset) {
  if (codeset)
    for (const char* name : {"Shift_JIS", "SJIS", "CP932", "WINDOWS-31J"})
      if (equal_nocase(codeset, name)) return TW_CHARSET_SJIS;
  return TW_CHARSET_UTF8;
}

int tw_charset_for_locale_name(const char* name) {
  // No name, C and POSIX: the built-in locale, which is ASCII.
  if (!name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return TW_CHARSET_UTF8;
  // A path names locale files of any kind.
  if (std::strchr(name, '/')) return -1;
  // language[_territory][.codeset][@modifier]: the C library compares the
  // codeset part as letters and digits in lower case, and loads a locale
  // of that name only when its data has that codeset. A UTF-8 name thus
  // gives a UTF-8 locale or none (C), UTF-8 on the console either way.
  const char* dot = std::strchr(name, '.');
  if (!dot) return -1;
  std::string codeset;
  for (const char* p = dot + 1; *p && *p != '@'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)))
      codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return codeset == "utf8" ? TW_CHARSET_UTF8 : -1;
}

TW_CHARSET tw_console_charset() {
  if (g_charset < 0) g_charset = decide();
  return static_cast<TW_CHARSET>(g_charset);
}

void tw_console_set_charset(TW_CHARSET cs) { g_charset = cs; }

void tw_console_info_to_stderr(bool on) { g_info = on ? stderr : nullptr; }

std::string tw_to_sjis(std::string_view in, bool* lossless) {
  std::string out;
  out.reserve(in.size());
  if (lossless) *lossless = true;
  size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = 0;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    bool ok = len != 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {  // not UTF-8: the byte passes through unchanged
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0xFF61 && cp <= 0xFF9F) {  // half-width katakana: one byte
      out += static_cast<char>(cp - 0xFF61 + 0xA1);
      continue;
    }
    auto it = std::lower_bound(std::begin(kCp932), std::end(kCp932), cp,
                               [](const Cp932Pair& p, uint32_t v) { return p.cp < v; });
    if (it != std::end(kCp932) && it->cp == cp) {
      out += static_cast<char>(it->code >> 8);
      out += static_cast<char>(it->code & 0xFF);
    } else {
      out += '?';
      if (lossless) *lossless = false;
    }
  }
  return out;
}

std::string tw_encode(std::string_view utf8) {
  if (tw_console_charset() == TW_CHARSET_UTF8) return std::string(utf8);
  return tw_to_sjis(utf8);
}

int tw_vfprintf(FILE* f, const char* fmt, va_list ap) {
  if (is_ascii(fmt) || tw_console_charset() == TW_CHARSET_UTF8) return std::vfprintf(f, fmt, ap);
  std::string enc = tw_to_sjis(fmt);
  return std::vfprintf(f, enc.c_str(), ap);
}

int tw_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = tw_vfprintf(info_stream(), fmt, ap);
  va_end(ap);
  return r;
}

int tw_fprintf(FILE* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = tw_vfprintf(f, fmt, ap);
  va_end(ap);
  return r;
}

int tw_vsnprintf(char* buf, size_t n, const char* fmt, va_list ap) {
  if (is_ascii(fmt) || tw_console_charset() == TW_CHARSET_UTF8) return std::vsnprintf(buf, n, fmt, ap);
  std::string enc = tw_to_sjis(fmt);
  return std::vsnprintf(buf, n, enc.c_str(), ap);
}

int tw_snprintf(char* buf, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = tw_vsnprintf(buf, n, fmt, ap);
  va_end(ap);
  return r;
}

namespace {

int put_line(FILE* f, const char* text) {
  std::string enc = tw_encode(text);
  if (std::fputs(enc.c_str(), f) < 0) return -1;
  return std::fputc('\n', f) < 0 ? -1 : 0;
}

}  // namespace

int tw_puts(const char* text) { return put_line(info_stream(), text); }

int tw_eprintf(const char* fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  int r = tw_vfprintf(stderr, fmt, ap);
  va_end(ap);
  return r;
}

int tw_eputs(const char* text) {
  std::fflush(stdout);
  return put_line(stderr, text);
}

int tw_finish_stdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  tw_fprintf(stderr, "標準出力へ書き出し出来ません\n");
  return -1;
}
