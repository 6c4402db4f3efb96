// What a program outside the library may ask of an open image, whose
// record it does not see.
#include "tw_image.h"

uint16_t TwImageWidth(const TIFFIMG* img) { return img->imageWidth; }

uint16_t TwImageLength(const TIFFIMG* img) { return img->imageLength; }

uint16_t TwImageCompression(const TIFFIMG* img) { return img->compression; }
