// Not built yet: every operation fails.
#include "tw_private.h"

int16_t TwSetTag(TIFFIMG*, uint16_t, uint16_t, uint32_t, const void*) { return -1; }
int16_t TwRefreshTags(TIFFIMG*) { return -1; }
int16_t TwSetImageSize(TIFFIMG*, uint16_t, uint16_t) { return -1; }
int16_t TwSetSampleLayout(TIFFIMG*, uint16_t, uint16_t, uint16_t) { return -1; }
int16_t TwSetPlanarConfig(TIFFIMG*, uint16_t) { return -1; }
int16_t TwSetPhotometric(TIFFIMG*, uint16_t) { return -1; }
int16_t TwSetCompression(TIFFIMG*, uint16_t) { return -1; }
int16_t TwSetSoftware(TIFFIMG*, const char*) { return -1; }
int16_t TwSetHostComputer(TIFFIMG*, const char*) { return -1; }
int16_t TwSetArtist(TIFFIMG*, const char*) { return -1; }
int16_t TwSetDateTime(TIFFIMG*, const char*) { return -1; }
int16_t TwSetResolution(TIFFIMG*, double, double, uint16_t) { return -1; }
int16_t TwSetImageClass(TIFFIMG*, int16_t, uint16_t, uint16_t) { return -1; }
