/*
 * Classifies one word per call; the caller's flag carries a "--" over to the later words.
 */
#include "tw_cmdline.h"

#include <cstring>

PF_ARG pf_arg_kind(const char* arg, int* options_ended) {
  // Tested first, so "--help" after "--" is a name; an empty word is one too.
  if (*options_ended || arg[0] != '-' || arg[1] == '\0') return PF_ARG_NAME;
  if (std::strcmp(arg, "--") == 0) {
    *options_ended = 1;
    return PF_ARG_END_OF_OPTIONS;
  }
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-H") == 0)
    return PF_ARG_HELP;
  if (std::strcmp(arg, "--version") == 0) return PF_ARG_VERSION;
  return PF_ARG_OPTION;
}
