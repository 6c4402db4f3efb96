// FillOrder 2: the bits of every stored byte are in reverse order. Readers
// reverse the stored bytes before they decode them, and the writer reverses
// the bytes it has packed, so that one table serves both.
#pragma once

#include <cstddef>
#include <cstdint>

struct TW_BIT_REVERSAL {
  uint8_t byte[256];
  constexpr TW_BIT_REVERSAL() : byte() {
    for (int v = 0; v < 256; ++v) {
      int r = 0;
      for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1) << (7 - i);
      byte[v] = static_cast<uint8_t>(r);
    }
  }
};

inline constexpr TW_BIT_REVERSAL twBitReversal{};

inline void tw_reverse_bits(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = twBitReversal.byte[p[i]];
}
