// 16- and 32-bit numbers in the byte order of a file: order 0 is
// little-endian ("II"), 1 to 128 big-endian ("MM"); anything above 128 is
// refused. Callers that read or write a batch of numbers test twIoError
// afterwards, because -1 is also a valid number.
#include "tw_platform.h"
#include "tw_core.h"

namespace {

// Refuses an order code above 128: reports it and marks the I/O error.
bool bad_order(int16_t order) {
  if (order <= 128) return false;
  tw_report(TW_E_BAD_ORDER);
  // Nothing in these routines clears the flag, so a caller sets it to 0 before a batch and one
  // test afterwards covers every call in it.
  twIoError = -1;
  return true;
}

inline uint16_t get16(const uint8_t* p, int16_t order) {
  // Bytes 2A 00 give 42 here, and 00 2A give 42 in the big-endian line below. Each byte is widened
  // to int before the shift, so no bits are lost.
  if (order == 0) return static_cast<uint16_t>(p[0] | (p[1] << 8));
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t get32(const uint8_t* p, int16_t order) {
  // Each byte becomes unsigned before it is shifted: as a plain int, a byte of 0x80 or more moved
  // up by 24 would run into the sign bit.
  if (order == 0)
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void put16(uint8_t* p, uint16_t v, int16_t order) {
  if (order == 0) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
  } else {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
  }
}

inline void put32(uint8_t* p, uint32_t v, int16_t order) {
  if (order == 0) {
    // Low byte first: 0x12345678 is stored as 78 56 34 12. The other branch shifts by 24, 16, 8
    // and 0 and stores 12 34 56 78.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
  }
}

}  // namespace

uint16_t TwRead16(int fd, int16_t order) {
  if (bad_order(order)) return 0xFFFF;
  uint8_t b[2];
  // A short read is a failure too. It sets the flag without a message, unlike a failed write, so
  // the caller decides what to report.
  if (pf_read(fd, b, 2) != 2) {
    twIoError = -1;
    return 0xFFFF;
  }
  return get16(b, order);
}

uint32_t TwRead32(int fd, int16_t order) {
  if (bad_order(order)) return 0xFFFFFFFFu;
  uint8_t b[4];
  if (pf_read(fd, b, 4) != 4) {
    twIoError = -1;
    return 0xFFFFFFFFu;
  }
  return get32(b, order);
}

// No length is passed, so the caller must make sure that two bytes can be read at p.
uint16_t TwGet16(const uint8_t* p, int16_t order) {
  if (bad_order(order)) return 0xFFFF;
  return get16(p, order);
}

uint32_t TwGet32(const uint8_t* p, int16_t order) {
  if (bad_order(order)) return 0xFFFFFFFFu;
  return get32(p, order);
}

int16_t TwWrite16(int fd, uint16_t value, int16_t order) {
  if (bad_order(order)) return -1;
  uint8_t b[2];
  put16(b, value, order);
  if (pf_write(fd, b, 2) != 2) {
    tw_report(TW_E_WRITE);
    twIoError = -1;
    return -1;
  }
  return 0;
}

int16_t TwWrite32(int fd, uint32_t value, int16_t order) {
  if (bad_order(order)) return -1;
  uint8_t b[4];
  put32(b, value, order);
  if (pf_write(fd, b, 4) != 4) {
    tw_report(TW_E_WRITE);
    twIoError = -1;
    return -1;
  }
  return 0;
}

int16_t TwPut16(uint8_t* p, uint16_t value, int16_t order) {
  if (bad_order(order)) return -1;
  put16(p, value, order);
  return 0;
}

// A refused order leaves the four bytes at p untouched, since the test comes before the first
// store.
int16_t TwPut32(uint8_t* p, uint32_t value, int16_t order) {
  if (bad_order(order)) return -1;
  put32(p, value, order);
  return 0;
}
