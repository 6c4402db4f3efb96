// Tag names.
#include <cstring>

#include "core_fixtures.h"

namespace {

// Copies the returned text into a std::string, so the table tests compare characters and not
// pointers. TwTagName takes the address of an ID, hence the by-value parameter.
std::string nameOf(uint16_t id) { return TwTagName(&id); }

TEST(TagName, KnownAndFixedNames) {
  // The rows sit on both sides of the range edges: 253 has no name but 254 does, and from 769 up
  // an ID without a name of its own is Private, while 33432 keeps its own.
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {
      {273, "StripOffsets"},   {292, "T4 Options"},         {263, "Threshholding"},
      {296, "Resolution Unit"}, {33432, "Copyright"},       {34377, "Private(PhotoShop)"},
      {40000, "Private"},      {769, "Private"},            {65535, "Private"},
      {0, "Un Defined"},       {100, "Un Defined"},         {253, "Un Defined"},
      {254, "NewSubfileType"}, {341, "SMaxSampleValue"},    {512, "JPEGProc"},
      {532, "ReferenceBlackWhite"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameOf(c.id), c.name) << c.id;
}

TEST(TagName, UnnamedIdsGetTheirHexadecimalName) {
  // The name is upper-case hexadecimal with no prefix or leading zeros: 300 is 0x12C and gives
  // "12C". 768 is the last such ID, since 769 is already Private.
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {
      {260, "104"}, {300, "12C"}, {335, "14F"}, {516, "204"}, {522, "20A"},
      // beyond the two tables
      {342, "156"}, {511, "1FF"}, {533, "215"}, {700, "2BC"}, {768, "300"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameOf(c.id), c.name) << c.id;
}

TEST(TagName, EveryIdHasAStableName) {
  // Two names held at once stay what they were.
  uint16_t a = 300, b = 700;
  const char* na = TwTagName(&a);
  // This call comes before the first name is checked: were the text built in one shared buffer, na
  // would now read "2BC".
  const char* nb = TwTagName(&b);
  EXPECT_STREQ(na, "12C");
  EXPECT_STREQ(nb, "2BC");
  // An entry pointer serves as the ID pointer.
  TAGENTRY e{};
  e.tag = 279;
  EXPECT_STREQ(TwTagName(&e.tag), "StripByteCounts");
  // The counter is wider than an ID, because a 16-bit one would wrap from 65535 to 0 and the loop
  // would not end.
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    uint16_t v = static_cast<uint16_t>(id);
    const char* n = TwTagName(&v);
    ASSERT_NE(n, nullptr) << id;
    ASSERT_GT(std::strlen(n), 0u) << id;
  }
}

}  // namespace
