// tagmend: the search for the TIFF header in a file that may carry
// something in front of it.
#pragma once

#include <cstdint>

// Offset of the first TIFF signature in the file, or -1 when there is none
// (or the file cannot be read). The search carries the last three bytes of
// a block over to the next, so a signature that starts anywhere is found.
int64_t find_header(int fd);
