// Fixtures of the library core tests: a temporary folder, the messages of
// the library in UTF-8, and handles that close themselves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_support.h"
#include "tiff_builder.h"
#include "tw_console.h"
#include "core/tw_core.h"

namespace twtest {

struct ImgCloser {
  void operator()(TIFFIMG* img) const { TwClose(img); }
};
using ImgPtr = std::unique_ptr<TIFFIMG, ImgCloser>;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { tw_console_set_charset(TW_CHARSET_UTF8); }

  // Writes the bytes to a file of the folder and opens it.
  ImgPtr openBytes(const Bytes& data, uint16_t flags = TW_MODE_READ, const std::string& name = "t.tif") {
    writeFile(dir / name, data);
    return ImgPtr(TwOpen((dir / name).c_str(), flags));
  }
  ImgPtr openBuilt(const TiffBuilder& b, uint16_t flags = TW_MODE_READ) { return openBytes(b.build(), flags); }

  const std::vector<std::string>& messages() const { return rec.messages(); }

  // The tag IDs of the tag list, in list order.
  static std::vector<uint16_t> listedTags(TIFFIMG* img) {
    std::vector<uint16_t> ids;
    for (TAGENTRY* e = img->tagList->next; e != img->tagList; e = e->next) ids.push_back(e->tag);
    return ids;
  }

  TempDir dir;
  MessageRecorder rec;
};

}  // namespace twtest
