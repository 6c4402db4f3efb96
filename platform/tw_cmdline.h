// The command-line conventions every program shares: words that begin with
// "-" are options until the word "--", after which every word is a name (a
// file called "-x.tif" can then be given); "-" alone is a name (standard
// input or output where a program takes one). "--help", "-h" and "-H" ask
// for the usage text, "--version" for the version line.
#pragma once

enum PF_ARG {
  PF_ARG_NAME = 0,
  PF_ARG_OPTION = 1,
  PF_ARG_HELP = 2,
  PF_ARG_VERSION = 3,
  PF_ARG_END_OF_OPTIONS = 4,  // the "--" itself: skip it
};

// What `arg` is. *options_ended starts at 0 for a command line and is set
// by the "--" word.
PF_ARG pf_arg_kind(const char* arg, int* options_ended);
