// Opening and closing an image file: the handle, the header, the transfer
// table, and the close that finishes a created file and frees everything.
#include <cmath>
#include <cstdlib>
#include <new>

#include "tw_output.h"
#include "tw_platform.h"
#include "colour/tw_colour.h"
#include "tw_core.h"
#include "strip/tw_strip.h"

namespace {

constexpr double library_gamma = 1.0;

// Reads the header of an existing file: mark (after a 128-byte prefix when
// the file does not start with 'I' or 'M'), 42 and the first-IFD offset,
// in one read. Returns 0, or -1 (reported unless the file could not be
// read at all, or ended within the offset).
int16_t read_header(TIFFIMG* img) {
  uint8_t head[8];
  long got = pf_read(img->fd, head, sizeof head);
  if (got < 0) return -1;  // not readable as a file (a folder, for one): as if it could not be opened
  if (got >= 1 && head[0] != 'M' && head[0] != 'I') {
    if (pf_seek(img->fd, 128, SEEK_SET) != 128) got = 0;
    else got = pf_read(img->fd, head, sizeof head);
    img->headerBase = 128;
  }
  if (got < 2) {
    tw_report(TW_E_NO_ORDER_MARK);
    return -1;
  }
  if (head[0] == 'I' && head[1] == 'I') {
    img->byteOrder = TW_ORDER_INTEL;
  } else if (head[0] == 'M' && head[1] == 'M') {
    img->byteOrder = TW_ORDER_MOTOROLA;
  } else {
    tw_report(TW_E_NOT_TIFF);
    return -1;
  }
  twIoError = got < 4 ? -1 : 0;
  if (got < 4 || TwGet16(head + 2, img->byteOrder) != 42) {
    tw_report(TW_E_NOT_TIFF);
    return -1;
  }
  if (got < 8) {
    twIoError = -1;
    return -1;
  }
  img->ifdOffset = TwGet32(head + 4, img->byteOrder) + static_cast<uint32_t>(img->headerBase);
  return 0;
}

// Creates the file and writes its header. `flags` gets the default
// directory position. The file is an all-or-nothing output: it takes the
// place of `path` only when TwClose finishes it without error.
int16_t create_file(TIFFIMG* img, const char* path, uint16_t* flags) {
  img->output = new (std::nothrow) PF_OUTPUT;
  if (!img->output) {
    tw_report(TW_E_NOMEM_BASE);
    return -1;
  }
  if (pf_output_open(img->output, path) != 0) return -1;
  img->fd = img->output->fd;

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
  // Nothing of a half-made handle is written or kept, and it has handed out
  // no TAGIMG.
  img->flags = 0;
  twTagImgCount = 0;
  TwDiscard(img);
  return nullptr;
}

// Finishes a created file: in the tail layout the directory goes after the
// image and the header is pointed at it. 0, or -1 after the report.
int16_t finish_created(TIFFIMG* img) {
  if (img->flags & TW_IFD_AT_HEAD) {
    // The head layout writes its directory when the strip is prepared: a
    // file closed before that has none.
    tw_report(TW_E_OUTPUT_LAYOUT);
    return -1;
  }
  if (!(img->flags & TW_IFD_AT_END)) return 0;
  int64_t here = pf_seek(img->fd, 0, SEEK_CUR);
  if (here < 0 || here > static_cast<int64_t>(UINT32_MAX)) {
    tw_report(TW_E_OUTPUT_LAYOUT);
    return -1;
  }
  img->ifdOffset = static_cast<uint32_t>(here);
  twIoError = 0;
  if (TwWriteDirectory(img) < 0 || twIoError == -1) return -1;
  if (!tw_seek_output(img, 4)) {
    tw_report(TW_E_OUTPUT_LAYOUT);
    return -1;
  }
  if (TwWrite32(img->fd, img->ifdOffset, img->byteOrder) == -1) {
    tw_report(TW_E_OUTPUT_LAYOUT);
    return -1;
  }
  return 0;
}

}  // namespace

bool tw_seek_output(TIFFIMG* img, int64_t pos) {
  const int64_t at = pf_seek(img->fd, pos, SEEK_SET);
  if (at == pos) return true;
  // A device that ignores positions (the null device of a dry run) takes
  // what it is given; a pipe cannot be positioned at all and fails.
  return at >= 0 && img->output && img->output->direct;
}

TIFFIMG* TwOpen(const char* path, uint16_t flags) {
  if (!TwReport) TwReport = TwDefaultPrinter;
  twIoError = 0;

  auto* img = static_cast<TIFFIMG*>(std::calloc(1, sizeof(TIFFIMG)));
  if (!img) {
    tw_report(TW_E_NOMEM_BASE);
    return nullptr;
  }
  img->fd = -1;  // no file yet: the failure exit must not close descriptor 0
  img->stripInfo = tw_new_strip_info();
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
  if (gamma == 1.0) {
    // What the powers below give at gamma 1, without their 510 calls of
    // pow, a fifth of the work of converting a small file.
    for (int i = 1; i < 256; ++i)
      img->clutRed[i] = img->clutGreen[i] = img->clutBlue[i] = static_cast<uint16_t>(i);
    return 0;
  }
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

namespace {

// Ends the handle: a created file is finished and put in place when `keep`
// is set, else removed; then everything is freed. 0, or -1 when the file
// could not be finished (it is then removed too).
int16_t close_image(TIFFIMG* img, bool keep) {
  if (!img) return 0;
  int16_t result = 0;
  if (img->output) {
    if (keep && img->fd == img->output->fd && (img->flags & 0x3) == TW_MODE_CREATE) {
      result = finish_created(img);
      // The last bytes reach the file only at the close: a failure there
      // (a full disk, a size limit, a lost server) fails the file too.
      if (result == 0 && pf_output_commit(img->output) != 0) {
        tw_report(TW_E_WRITE);
        result = -1;
      }
    } else if (keep) {
      result = -1;  // a handle whose open failed, or that lost its file
    }
    pf_output_abort(img->output);  // after a commit: nothing left to undo
    delete img->output;
    img->output = nullptr;
    img->fd = -1;
    if (result != 0) twIoError = -1;
  }

  if (img->fd >= 0) pf_close(img->fd);
  img->fd = -1;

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
  // With the strip record go the spill file and the decoders' state.
  tw_free_strip_info(img->stripInfo);
  img->stripInfo = nullptr;
  std::free(img->reduceTables);
  img->reduceTables = nullptr;
  std::free(img);

  if (twTagImgCount != 0) tw_report(TW_E_TAGIMG_LEAK);
  return result;
}

}  // namespace

int16_t TwClose(TIFFIMG* img) { return close_image(img, true); }

void TwDiscard(TIFFIMG* img) { close_image(img, false); }
