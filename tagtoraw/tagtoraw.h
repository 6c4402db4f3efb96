// tagtoraw: converts the first image of a TIFF file into a Q0 file (bare
// 24-bit RGB rows) with a .FAL or .IPR side file giving its size, or prints
// the property report of the file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tagwork.h"

// Room for a file name, its terminating NUL included.
constexpr size_t TT_NAME_SIZE = 200;

enum TT_SIDE_KIND { TT_SIDE_FAL = 0, TT_SIDE_IPR = 1 };

// Side-file kind chosen on the command line (-F, -I).
extern TT_SIDE_KIND ttSideKind;
// Towns 256 colour recognition (-T): 1 recognise, 0 keep such images grey.
extern int16_t ttTownsRecognition;

// The extension of the side file of the current kind (".FAL" or ".IPR").
const char* side_file_extension();
// The side file's name for a Q0 file: its name cut at the last "." of the
// last component, plus the side-file extension. -1 when it does not fit.
int side_file_name(char* out, size_t outsz, const char* q0Name);

// What the output name asks for: a Q0 file with its side file; a PPM file
// (a name ending in .ppm or .pnm in any case: the Q0 rows behind a P6
// header, no side file); or that PPM image on standard output ("-").
enum TT_OUTPUT_KIND { TT_OUT_Q0 = 0, TT_OUT_PPM = 1, TT_OUT_STDOUT = 2 };
TT_OUTPUT_KIND output_kind(const char* output);

// Converts `input` into the output `output` (with its side file for a Q0
// file); 0 when everything was written, -1 otherwise.
int convert_file(const char* input, const char* output);
// Writes the rows of the image (class already detected) to `out`; 0 / -1.
int convert_image(TIFFIMG* img, FILE* out);
struct PF_OUTPUT;
// Opens the side file of the Q0 file `output` as the output record `side`
// and writes it, leaving the record to be committed with the Q0 file; 0, or
// -1 with the record aborted.
int write_side_file(TIFFIMG* img, const char* output, PF_OUTPUT* side);
