// A hand-made image handle for the strip tests: a TIFFIMG with its strip
// record (and the reading state on it) and tag list, reading a data file
// written by the test, and the library-wide strip state reset around each
// test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "strip/tw_strip.h"
#include "test_support.h"
#include "core/tw_core.h"

namespace twtest {

inline void resetStripState() {
  twStripChunked = 0;
  twSpillFailed = 0;
  twTraceFlag = 0;
}

class HandImage {
 public:
  HandImage() {
    resetStripState();
    img = static_cast<TIFFIMG*>(std::calloc(1, sizeof(TIFFIMG)));
    img->stripInfo = tw_new_strip_info();
    img->tagList = static_cast<TAGENTRY*>(std::calloc(1, sizeof(TAGENTRY)));
    img->tagList->tag = 0xFFFF;
    img->tagList->prev = img->tagList->next = img->tagList;
    img->fd = -1;
    img->flags = 1;
    img->fillOrder = 1;
    img->samplesPerPixel = 1;
    img->bitsPerSample = 8;
    img->stripsPerImage = 1;
  }
  ~HandImage() {
    if (img->fd >= 0) ::close(img->fd);
    TAGENTRY* head = img->tagList;
    for (TAGENTRY* e = head->next; e != head;) {
      TAGENTRY* n = e->next;
      std::free(e);
      e = n;
    }
    std::free(head);
    std::free(img->clutRed);
    std::free(img->clutGreen);
    std::free(img->clutBlue);
    tw_free_strip_info(img->stripInfo);
    std::free(img->reduceTables);
    std::free(img);
    resetStripState();
  }
  HandImage(const HandImage&) = delete;
  HandImage& operator=(const HandImage&) = delete;

  STRIPINFO* si() const { return img->stripInfo; }

  // An RGB 8-bit image ("Class R") of the given size: rowBytes = 3 x width.
  void rgb(uint16_t width, uint16_t length, uint32_t rowsPerStrip) {
    img->tiffClass = TW_CLASS_R;
    img->samplesPerPixel = 3;
    img->bitsPerSample = 8;
    img->imageWidth = width;
    img->imageLength = length;
    img->rowsPerStrip = rowsPerStrip;
    img->stripsPerImage = static_cast<uint16_t>((length + rowsPerStrip - 1) / rowsPerStrip);
  }

  // Opens `path` as the image's file.
  void open(const std::string& path) {
    if (img->fd >= 0) ::close(img->fd);
    img->fd = ::open(path.c_str(), O_RDONLY);
  }

  TAGENTRY* addTag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value, int16_t inlineFlag = 0) {
    auto* e = static_cast<TAGENTRY*>(std::calloc(1, sizeof(TAGENTRY)));
    e->tag = tag;
    e->type = type;
    e->count = count;
    e->value = value;
    e->inlineFlag = inlineFlag;
    TAGENTRY* head = img->tagList;
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
    return e;
  }

  TIFFIMG* img;
};

// Little/big-endian 16- and 32-bit values appended to a byte vector.
inline void put16(Bytes& b, uint32_t v, bool big) {
  if (big) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  } else {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
}
inline void put32(Bytes& b, uint32_t v, bool big) {
  if (big) {
    put16(b, v >> 16, true);
    put16(b, v & 0xFFFF, true);
  } else {
    put16(b, v & 0xFFFF, false);
    put16(b, v >> 16, false);
  }
}

// A PackBits coding of `data` (literal and repeat runs), for test strips.
inline Bytes packBits(const Bytes& data) {
  Bytes out;
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    size_t start = i;
    size_t len = 0;
    while (i < data.size() && len < 128) {
      if (i + 1 < data.size() && data[i + 1] == data[i]) break;
      ++i;
      ++len;
    }
    out.push_back(static_cast<uint8_t>(len - 1));
    out.insert(out.end(), data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + len));
  }
  return out;
}

}  // namespace twtest

namespace twtest {

// Runs `f` with the standard output going to a temporary file and returns
// what it printed.
template <class F>
std::string captureStdout(F f) {
  std::fflush(stdout);
  FILE* tmp = std::tmpfile();
  int saved = ::dup(1);
  ::dup2(::fileno(tmp), 1);
  f();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  int c;
  while ((c = std::fgetc(tmp)) != EOF) out.push_back(static_cast<char>(c));
  std::fclose(tmp);
  return out;
}

}  // namespace twtest
