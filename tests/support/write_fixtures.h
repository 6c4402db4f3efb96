// Helpers for the tests of the writing side: a created file in a temporary
// folder, and a small reader that takes a written file apart again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "write/tw_write.h"

namespace twtest {

// A TIFF file as written: header, the one IFD, raw bytes.
struct WrittenTiff {
  Bytes raw;
  bool big = false;
  uint32_t ifd = 0;
  uint32_t next = 0xFFFFFFFF;
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint8_t field[4];
    uint32_t fieldValue;  // the field as a 32-bit number in the file's order
  };
  std::vector<Entry> entries;  // in file order

  uint16_t get16(uint32_t at) const {
    return big ? static_cast<uint16_t>(raw.at(at) << 8 | raw.at(at + 1))
               : static_cast<uint16_t>(raw.at(at) | raw.at(at + 1) << 8);
  }
  uint32_t get32(uint32_t at) const {
    return big ? (uint32_t(get16(at)) << 16 | get16(at + 2)) : (get16(at) | uint32_t(get16(at + 2)) << 16);
  }
  const Entry* find(uint16_t tag) const {
    for (const auto& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  // First value of a SHORT or LONG entry held in the entry.
  uint32_t value(uint16_t tag) const {
    const Entry* e = find(tag);
    if (!e) return 0xDEADBEEF;
    return e->type == TW_TYPE_SHORT ? get16Field(*e) : e->fieldValue;
  }
  uint16_t get16Field(const Entry& e) const {
    return big ? static_cast<uint16_t>(e.field[0] << 8 | e.field[1]) : static_cast<uint16_t>(e.field[0] | e.field[1] << 8);
  }
  // The text of an ASCII entry, inline or at its offset (without the NUL).
  std::string text(uint16_t tag) const {
    const Entry* e = find(tag);
    if (!e) return "<none>";
    std::string s;
    for (uint32_t i = 0; i < e->count; ++i) {
      uint8_t c = e->count <= 4 ? e->field[i] : raw.at(e->fieldValue + i);
      if (c) s += static_cast<char>(c);
    }
    return s;
  }

  static WrittenTiff parse(const Bytes& b) {
    WrittenTiff t;
    t.raw = b;
    t.big = b.at(0) == 'M';
    t.ifd = t.get32(4);
    uint16_t n = t.get16(t.ifd);
    for (uint16_t i = 0; i < n; ++i) {
      uint32_t at = t.ifd + 2 + 12u * i;
      Entry e{};
      e.tag = t.get16(at);
      e.type = t.get16(at + 2);
      e.count = t.get32(at + 4);
      for (int k = 0; k < 4; ++k) e.field[k] = b.at(at + 8 + k);
      e.fieldValue = t.get32(at + 8);
      t.entries.push_back(e);
    }
    t.next = t.get32(t.ifd + 2 + 12u * n);
    return t;
  }
};

}  // namespace twtest
