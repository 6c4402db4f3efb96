// Console text: every text of the system is written in the source as UTF-8
// and leaves the program in the console's encoding. TAGWORK_CHARSET=SJIS or
// UTF-8 decides; unset, a locale whose codeset is Shift_JIS (code page 932)
// gives Shift_JIS and every other locale, "C" and none included, UTF-8.
// Only format strings are converted: values formatted into them (file
// names, numbers) pass through as bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

enum TW_CHARSET { TW_CHARSET_SJIS = 0, TW_CHARSET_UTF8 = 1 };

TW_CHARSET tw_console_charset();            // decided on first use
// The console encoding a locale codeset (nl_langinfo(CODESET)) stands for:
// Shift_JIS for Shift_JIS, SJIS, CP932 and WINDOWS-31J in any case, UTF-8
// for every other name and for null.
TW_CHARSET tw_charset_for_codeset(const char* codeset);
// The console encoding a locale name (of LC_ALL, LC_CTYPE or LANG; null for
// none) gives whatever is installed: UTF-8 for C, POSIX, none and a name
// whose codeset part is UTF-8; -1 when only the locale's data can tell (a
// name without a codeset, a Shift_JIS name that counts only if installed).
int tw_charset_for_locale_name(const char* name);
void tw_console_set_charset(TW_CHARSET cs);  // overrides the decision (tests)

// Converts a UTF-8 text to code page 932. Sets *lossless to false when a
// character has no code page 932 form (it becomes '?').
std::string tw_to_sjis(std::string_view utf8, bool* lossless = nullptr);
// The text in the console's encoding.
std::string tw_encode(std::string_view utf8);

// Where tw_printf and tw_puts write: standard output, or standard error
// while `on` (when standard output carries data, an image written to "-").
void tw_console_info_to_stderr(bool on);

// printf family with a UTF-8 format converted to the console's encoding.
int tw_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int tw_fprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int tw_vfprintf(FILE* f, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int tw_snprintf(char* buf, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int tw_vsnprintf(char* buf, size_t n, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));
// A text followed by a line end, as puts does.
int tw_puts(const char* text);

// Errors and refusals go to standard error, so that a redirected standard
// output holds only the banner, the informational lines and the reports.
// Standard output is flushed first: on a terminal the lines keep their order.
int tw_eprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int tw_eputs(const char* text);
// For a mode whose text on standard output is its product (a report, a
// dump, a listing): flushes standard output; 0, or -1 after saying on
// standard error that it could not be written (a full disk, for one).
int tw_finish_stdout();
