// Opening and closing an image file: the handle, the header, the transfer
// table, and the close that finishes a created file and frees everything.
#include <cmath>
#include <cstdlib>

#include "tw_platform.h"
#include "tw_private.h"

namespace {

constexpr double library_gamma = 1.0;

// Reads the header of an existing file: mark (after a 128-byte prefix when
// the file does not start with 'I' or 'M'), 42 and the first-IFD offset.
// Returns 0, or -1 (reported unless the file could not be read at all).
int16_t read_header(TIFFIMG* img) {
  uint8_t mark[2];
  long got = pf_read(img->fd, mark, 2);
  if (got < 0) return -1;  // not readable as a file (a folder, for one): as if it could not be opened
  if (got >= 1 && mark[0] != 'M' && mark[0] != 'I') {
    if (pf_seek(img->fd, 128, SEEK_SET) != 128) got = 0;
    else got = pf_read(img->fd, mark, 2);
    img->headerBase = 128;
  }
  if (got != 2) {
    tw_report(TW_E_NO_ORDER_MARK);
    return -1;
  }
  if (mark[0] == 'I' && mark[1] == 'I') {
    img->byteOrder = TW_ORDER_INTEL;
  } else if (mark[0] == 'M' && mark[1] == 'M') {
    img->byteOrder = TW_ORDER_MOTOROLA;
  } else {
    tw_report(TW_E_NOT_TIFF);
    return -1;
  }
  twIoError = 0;
  uint16_t magic = TwRead16(img->fd, img->byteOrder);
  if (twIoError == -1 || magic != 42) {
    tw_report(TW_E_NOT_TIFF);
    return -1;
  }
  img->ifdOffset = TwRead32(img->fd, img->byteOrder);
  if (twIoError == -1) return -1;
  img->ifdOffset += static_cast<uint32_t>(img->headerBase);
  return 0;
}

// Creates the file and writes its header. `flags` gets the default
// directory position.
int16_t create_file(TIFFIMG* img, const char* path, uint16_t* flags) {
  int fd = pf_create(path);
  if (fd < 0) return -1;
  pf_close(fd);
  img->fd = pf_open_rw(path);
  if (img->fd < 0) return -1;

  const bool motorola = (*flags & TW_MOTOROLA) != 0;
  img->byteOrder = motorola ? TW_ORDER_MOTOROLA : TW_ORDER_INTEL;
  const char* mark = motorola ? "MM" : "II";
  if (pf_write(img->fd, mark, 2) != 2) {
    tw_report(TW_E_HEADER_WRITE);
    return -1;
  }
  twIoError = 0;
  TwWrite16(img->fd, 42, img->byteOrder);
  if (twIoError == -1) {
    tw_report(TW_E_HEADER_WRITE);
    return -1;
  }
  if (!(*flags & (TW_IFD_AT_END | TW_IFD_AT_HEAD))) *flags |= TW_IFD_AT_END;
  img->ifdOffset = (*flags & TW_IFD_AT_END) ? 0 : 8;
  TwWrite32(img->fd, img->ifdOffset, img->byteOrder);
  if (twIoError == -1) {
    tw_report(TW_E_HEADER_WRITE);
    return -1;
  }
  return 0;
}

TIFFIMG* open_failed(TIFFIMG* img) {
  // Nothing of a half-made handle is written at close, and it has handed
  // out no TAGIMG.
  img->flags = 0;
  twTagImgCount = 0;
  TwClose(img);
  return nullptr;
}

}  // namespace

TIFFIMG* TwOpen(const char* path, uint16_t flags) {
  if (!TwReport) TwReport = TwDefaultPrinter;
  twIoError = 0;

  auto* img = static_cast<TIFFIMG*>(std::calloc(1, sizeof(TIFFIMG)));
  if (!img) {
    tw_report(TW_E_NOMEM_BASE);
    return nullptr;
  }
  img->fd = -1;  // no file yet: the failure exit must not close descriptor 0
  img->stripInfo = static_cast<STRIPINFO*>(std::calloc(1, sizeof(STRIPINFO)));
  if (!img->stripInfo) {
    std::free(img);
    tw_report(TW_E_NOMEM_STRIP);
    return nullptr;
  }

  const uint16_t mode = flags & 0xF;
  if (mode == 0 || mode > 3) {
    tw_report(TW_E_OPEN_MODE);
    return open_failed(img);
  }
  if (!path) return open_failed(img);  // as a file that cannot be opened
  if (mode == TW_MODE_CREATE) {
    if (create_file(img, path, &flags) != 0) return open_failed(img);
  } else {
    img->fd = mode == TW_MODE_READ ? pf_open_read(path) : pf_open_rw(path);
    if (img->fd < 0) return open_failed(img);
    if (read_header(img) != 0) return open_failed(img);
  }

  img->tagList = static_cast<TAGENTRY*>(std::calloc(1, sizeof(TAGENTRY)));
  if (!img->tagList) {
    tw_report(TW_E_NOMEM_IFD);
    return open_failed(img);
  }
  img->tagList->tag = 0xFFFF;
  img->tagList->prev = img->tagList->next = img->tagList;

  if (mode == TW_MODE_CREATE || mode == TW_MODE_UPDATE) {
    img->tagDataList = static_cast<TAGDATA*>(std::calloc(1, sizeof(TAGDATA)));
    if (!img->tagDataList) {
      tw_report(TW_E_NOMEM_TAGDATA);
      return open_failed(img);
    }
    img->tagDataList->prev = img->tagDataList->next = img->tagDataList;
  }

  img->flags = flags;
  img->fillOrder = 1;
  img->lowNibbleFirst = 1;

  tw_reset_library_state();

  if (build_transfer_clut(img, library_gamma) != 0) return open_failed(img);
  return img;
}

int16_t build_transfer_clut(TIFFIMG* img, double gamma) {
  if (!img) return -1;
  if (img->tiffClass != TW_CLASS_UNKNOWN && img->tiffClass != TW_CLASS_R) return 0;
  if (tw_alloc_clut(img, 256) < 0) return -1;
  constexpr double oneOver255 = 0.00392156862745098;
  constexpr double oneOver65535 = 1.5259021896696422e-05;
  for (int i = 1; i < 256; ++i) {
    double x = std::pow(i * oneOver255, gamma);
    x = x * 65535 + 0.5;
    x = x * oneOver65535;
    x = std::pow(x, 1.0 / gamma);
    auto v = static_cast<uint16_t>(static_cast<long>(x * 255 + 0.5));
    img->clutRed[i] = img->clutGreen[i] = img->clutBlue[i] = v;
  }
  return 0;
}

void TwClearTagList(TIFFIMG* img) {
  if (!img || !img->tagList) return;
  TAGENTRY* s = img->tagList;
  for (TAGENTRY* e = s->prev; e && e != s;) {
    TAGENTRY* p = e->prev;
    std::free(e);
    e = p;
  }
  *s = TAGENTRY{};
  s->tag = 0xFFFF;
  s->prev = s->next = s;
}

void TwClose(TIFFIMG* img) {
  if (!img) return;

  // A created file with its directory at the end: write it after the image
  // and point the header at it.
  if (img->fd >= 0 && (img->flags & 0x2) && (img->flags & TW_IFD_AT_END)) {
    int64_t here = pf_seek(img->fd, 0, SEEK_CUR);
    img->ifdOffset = here < 0 ? 0 : static_cast<uint32_t>(here);
    TwWriteDirectory(img);
    if (pf_seek(img->fd, 4, SEEK_SET) != 4) tw_report(TW_E_OUTPUT_LAYOUT);
    twIoError = 0;
    TwWrite32(img->fd, img->ifdOffset, img->byteOrder);
    if (twIoError == -1) tw_report(TW_E_OUTPUT_LAYOUT);
  }

  if (img->fd >= 0) pf_close(img->fd);
  img->fd = -1;
  // A spill file of this image's strips does not outlive the handle.
  tw_strip_cleanup();

  if (img->tagList) {
    TwClearTagList(img);
    std::free(img->tagList);
    img->tagList = nullptr;
  }
  if (TAGDATA* s = img->tagDataList) {
    for (TAGDATA* d = s->next; d && d != s;) {
      TAGDATA* n = d->next;
      std::free(d->data);
      std::free(d);
      d = n;
    }
    std::free(s->data);
    std::free(s);
    img->tagDataList = nullptr;
  }
  tw_free_clut(img);
  if (STRIPINFO* si = img->stripInfo) {
    std::free(si->stripTable);
    std::free(si->stripBuffer);
    std::free(si->spillBuffer);
    std::free(si);
    img->stripInfo = nullptr;
  }
  std::free(img->reduceTables);
  img->reduceTables = nullptr;
  tw_free_decoder_buffers();
  if (twCurrentImg == img) twCurrentImg = nullptr;
  std::free(img);

  if (twTagImgCount != 0) tw_report(TW_E_TAGIMG_LEAK);
}
