// Opening and closing: the header, the created file, the transfer table
// and what close reports.
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core_fixtures.h"
#include "tw_platform.h"

namespace {

using namespace twtest;

// Follows an image from TwOpen to TwClose or TwDiscard and checks its fields, the bytes on disk,
// the recorded messages and the library's global state. Read and update modes parse an existing
// header, while create mode writes a new file beside the old one. That file takes the old one's
// place only when TwClose succeeds; a discard or a failed close leaves the earlier file untouched
// and no other file behind.
class Open : public CoreTest {};

// The mark and the number order are set separately, so the two can disagree: "II" with big-endian
// numbers stores 42 as 00 2A, which a little-endian reader takes as 0x2A00.
Bytes header(const char* mark, uint16_t magic, uint32_t ifd, bool big) {
  TiffBuilder b(big);
  Bytes out{static_cast<uint8_t>(mark[0]), static_cast<uint8_t>(mark[1])};
  b.put16(out, magic);
  b.put32(out, ifd);
  return out;
}

TEST_F(Open, RecognisesBothOrdersAndThePrefix) {
  Bytes prefix(128, 0x00);
  Bytes mm = header("MM", 42, 8, true);
  Bytes prefixed = prefix;
  prefixed.insert(prefixed.end(), mm.begin(), mm.end());
  struct Case {
    const char* what;
    Bytes data;
    int16_t order, base;
    // Position in the file, not the number stored: behind a 128-byte prefix, a stored 8 becomes
    // 128 + 8 = 136.
    uint32_t ifd;
  } cases[] = {
      {"II", header("II", 42, 8, false), TW_ORDER_INTEL, 0, 8},
      {"MM", header("MM", 42, 0x1234, true), TW_ORDER_MOTOROLA, 0, 0x1234},
      {"prefix", prefixed, TW_ORDER_MOTOROLA, 128, 136},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImgPtr img = openBytes(c.data);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->byteOrder, c.order);
    EXPECT_EQ(img->headerBase, c.base);
    EXPECT_EQ(img->ifdOffset, c.ifd);
    EXPECT_EQ(img->flags, TW_MODE_READ);
    EXPECT_EQ(img->fillOrder, 1);
    EXPECT_EQ(img->lowNibbleFirst, 1);
    EXPECT_EQ(img->tiffClass, 0);
    // Null in read mode; the update and create tests expect a list here.
    EXPECT_EQ(img->tagDataList, nullptr);
    ASSERT_NE(img->tagList, nullptr);
    EXPECT_EQ(img->tagList->tag, 0xFFFF);
    // An empty list is one sentinel entry with tag 0xFFFF that links to itself.
    EXPECT_EQ(img->tagList->next, img->tagList);
    ASSERT_NE(img->stripInfo, nullptr);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(Open, RefusesWhatIsNotTiff) {
  const std::string noMark = "ﾊﾞｲﾄｵｰﾀﾞｰﾏｰｶが検出出来ません";
  const std::string notTiff = "このﾌｧｲﾙはTIFFとして認識出来ません";
  Bytes shortPrefixed(129, 'x');  // the mark at 128 cannot be read
  struct Case {
    const char* what;
    Bytes data;
    // The silent row passes the mark and the magic, then finds only two of the four offset bytes.
    std::string message;  // empty: no report
  } cases[] = {
      {"empty", {}, noMark},
      {"one byte", {'I'}, noMark},
      {"prefix too short", shortPrefixed, noMark},
      {"MM 43", header("MM", 43, 8, true), notTiff},
      {"II 42 big-endian", header("II", 42, 8, true), notTiff},
      {"IM", header("IM", 42, 8, false), notTiff},
      {"I then other", {'I', 'x', 42, 0, 8, 0, 0, 0}, notTiff},
      {"magic cut", {'I', 'I', 42}, notTiff},
      {"IFD offset cut", {'I', 'I', 42, 0, 8, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.clear();
    ImgPtr img = openBytes(c.data);
    EXPECT_FALSE(img);
    if (c.message.empty()) {
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    }
  }
}

TEST_F(Open, WithoutAPrinterTheDefaultOneWritesTheLine) {
  writeFile(dir / "bad.tif", {'M', 'M', 0, 43, 0, 0, 0, 8});
  // A null printer selects TwDefaultPrinter instead of silence, so the current one is kept here
  // and put back once the line is captured.
  TW_PRINTER saved = TwReport;
  TwSetErrorPrinter(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TwOpen((dir / "bad.tif").c_str(), TW_MODE_READ), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(TwReport, &TwDefaultPrinter);
  TwSetErrorPrinter(saved);
  EXPECT_EQ(err, "(TAGWORK v1.30.0) このﾌｧｲﾙはTIFFとして認識出来ません\n");
}

TEST_F(Open, UpdateModeReadsTheHeaderAndCanWrite) {
  writeFile(dir / "u.tif", header("MM", 42, 8, true));
  ImgPtr img(TwOpen((dir / "u.tif").c_str(), TW_MODE_UPDATE));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->byteOrder, TW_ORDER_MOTOROLA);
  EXPECT_EQ(img->ifdOffset, 8u);
  EXPECT_EQ(img->flags, TW_MODE_UPDATE);
  ASSERT_NE(img->tagDataList, nullptr);
  // A write that succeeds shows that the descriptor itself is writable, not merely that the mode
  // flag says so.
  EXPECT_EQ(TwWrite16(img->fd, 7, img->byteOrder), 0);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Open, MissingFileFolderAndBadModes) {
  EXPECT_EQ(TwOpen((dir / "missing.tif").c_str(), TW_MODE_READ), nullptr);
  EXPECT_EQ(TwOpen(dir.path().c_str(), TW_MODE_READ), nullptr);  // a folder opens as nothing
  EXPECT_EQ(TwOpen(dir.path().c_str(), TW_MODE_CREATE), nullptr);
  EXPECT_EQ(TwOpen((dir / "missing.tif").c_str(), TW_MODE_UPDATE), nullptr);
  // Paths that cannot be opened give null without a report; only the unsupported modes below
  // produce a message.
  EXPECT_TRUE(messages().empty());

  // The file exists and its header is valid, so the flags alone can cause the refusals.
  writeFile(dir / "ok.tif", header("II", 42, 8, false));
  for (uint16_t flags : {0x00, 0x04, 0x0F, 0x20}) {
    rec.clear();
    EXPECT_EQ(TwOpen((dir / "ok.tif").c_str(), flags), nullptr) << flags;
    EXPECT_EQ(messages(), std::vector<std::string>{"実装されてないｵｰﾌﾟﾝﾊﾟﾗﾒｰﾀが指定されました"});
  }
}

TEST_F(Open, CreateWritesTheHeaderBesideTheEarlierFile) {
  struct Case {
    // The stored flags may differ from those passed: 0x02 comes back as 0x22, while the two
    // head-layout rows keep theirs. An end layout holds 0 as its directory offset until the close;
    // a head layout holds 8 from the start.
    uint16_t flags, stored;
    Bytes header;
  } cases[] = {
      {0x02, 0x22, {'I', 'I', 42, 0, 0, 0, 0, 0}},
      {0xC2, 0xC2, {'M', 'M', 0, 42, 0, 0, 0, 8}},
      {0x42, 0x42, {'I', 'I', 42, 0, 8, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string path = dir / "new.tif";
    const Bytes earlier(100, 0xAA);
    writeFile(path, earlier);
    TIFFIMG* img = TwOpen(path.c_str(), c.flags);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->flags, c.stored);
    EXPECT_EQ(img->ifdOffset, (c.stored & TW_IFD_AT_HEAD) ? 8u : 0u);
    ASSERT_NE(img->tagDataList, nullptr);
    EXPECT_EQ(img->tagDataList->next, img->tagDataList);
    Bytes written(16, 0);
    // Asking for 16 bytes and getting 8 proves that nothing follows the header yet; pread also
    // leaves the handle's position where it was.
    ASSERT_EQ(::pread(img->fd, written.data(), written.size(), 0), 8);
    written.resize(8);
    EXPECT_EQ(written, c.header);
    EXPECT_EQ(readFile(path), earlier);  // the new file is not in place yet
    // The earlier file and the one being written, which has another name in the same directory.
    EXPECT_EQ(dir.files().size(), 2u);
    TwDiscard(img);  // a failed conversion: the earlier file stays as it was
    EXPECT_EQ(readFile(path), earlier);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"new.tif"});
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(Open, CloseOfAnEndLayoutPointsTheHeaderAtTheDirectory) {
  const std::string path = dir / "end.tif";
  TIFFIMG* img = TwOpen(path.c_str(), TW_MODE_CREATE | TW_MOTOROLA);
  ASSERT_NE(img, nullptr);
  Bytes data(37, 0x55);
  ASSERT_EQ(pf_write(img->fd, data.data(), data.size()), 37);
  EXPECT_EQ(TwClose(img), 0);
  Bytes out = readFile(path);
  ASSERT_GE(out.size(), 47u);
  // The image ends at 45: one zero byte puts the directory on a word
  // boundary, as TIFF requires.
  EXPECT_EQ(out[45], 0);
  // The offset was 0 at creation and is filled in by the close: 8 header bytes, 37 of data and 1
  // of padding give 46, high byte first.
  EXPECT_EQ((Bytes{out[4], out[5], out[6], out[7]}), (Bytes{0, 0, 0, 46}));
}

// What TwClose writes can fail at any of its steps; the close then says so
// and the earlier file is kept. A file-size limit (in a child, with SIGXFSZ
// ignored) stops the writes at a chosen byte; a head-layout file closed
// without its directory fails without writing anything.
TEST_F(Open, FailedCloseReportsAndKeepsTheEarlierFile) {
  struct Case {
    const char* what;
    uint16_t flags;
    // At 45 the file is already full with 8 + 37 bytes, so not even the padding byte fits. At 60
    // the directory can start at 46, but at most 14 of its bytes fit.
    long limit;  // bytes the file may have; 0: none
  } cases[] = {
      {"directory cut short", TW_MODE_CREATE, 60},
      {"directory not begun", TW_MODE_CREATE, 45},
      {"head layout without its directory", TW_MODE_CREATE | TW_IFD_AT_HEAD, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "out.tif";
    const Bytes earlier = {'k', 'e', 'e', 'p'};
    writeFile(path, earlier);
    // Empties the stdio buffers so that the child does not inherit pending output and print it a
    // second time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    // With SIGXFSZ at its default action the first write over the limit would kill the child;
    // ignored, the write returns an error that TwClose can report.
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      TIFFIMG* img = TwOpen(path.c_str(), c.flags);
      // Test assertions made in the child would not reach the parent, so exit codes carry the
      // outcome: 10 for the open, 11 for the data, 12 for a close that did not fail as expected.
      // _exit also skips the exit handlers inherited from the test program.
      if (!img) ::_exit(10);
      Bytes data(37, 0x55);
      if (pf_write(img->fd, data.data(), data.size()) != 37) ::_exit(11);
      if (c.limit) {
        // Lowered only after the data is written, so that the close alone meets it. The hard limit
        // drops too, and an unprivileged process cannot raise that again, hence the separate
        // child.
        struct rlimit lim = {static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        ::setrlimit(RLIMIT_FSIZE, &lim);
      }
      // Hides the fixture's recorder and starts after the open, so its messages come from TwClose.
      MessageRecorder rec;
      const int16_t rc = TwClose(img);
      ::_exit(rc == -1 && twIoError == -1 && !rec.messages().empty() ? 0 : 12);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no meaningful exit code, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), earlier);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"out.tif"});
  }
}

TEST_F(Open, TransferTableIsTheIdentity) {
  ImgPtr img = openBytes(header("II", 42, 8, false));
  ASSERT_TRUE(img);
  ASSERT_TRUE(img->clutRed && img->clutGreen && img->clutBlue);
  EXPECT_EQ(img->clutEntries, 256);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(img->clutRed[i], i);
    ASSERT_EQ(img->clutGreen[i], i);
    ASSERT_EQ(img->clutBlue[i], i);
  }
  // Only an unknown or full-colour class gets the table.
  img->tiffClass = TW_CLASS_G8;
  // The same pointer afterwards shows that the call succeeded without replacing the table.
  uint16_t* before = img->clutRed;
  EXPECT_EQ(build_transfer_clut(img.get(), 2.2), 0);
  EXPECT_EQ(img->clutRed, before);
  img->tiffClass = TW_CLASS_R;
  EXPECT_EQ(build_transfer_clut(img.get(), 2.2), 0);
  // Only the ends are checked: a power curve scaled to 0..255 keeps 0 and 255 whatever its
  // exponent.
  EXPECT_EQ(img->clutRed[0], 0);
  EXPECT_EQ(img->clutRed[255], 255);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Open, OpenResetsTheLibraryStateAndCloseReportsALeak) {
  TiffBuilder b = simpleImage(4, 2, 8, 1, 1, Bytes(8, 0));
  ImgPtr img = openBuilt(b);
  ASSERT_TRUE(img);
  ASSERT_EQ(TwReadIfd(img.get(), 1), 13);
  TAGIMG* t = TwLoadTag(img.get(), 282);
  ASSERT_NE(t, nullptr);
  // release() gives up ownership, so the image is not closed twice. The loaded tag is deliberately
  // still held, which is what the close reports.
  TwClose(img.release());
  EXPECT_EQ(messages(), std::vector<std::string>{"未解放のTAGIMG構造体が存在します。ﾌﾟﾛｸﾞﾗﾑを確認してください"});

  rec.clear();
  // Leaves the error, trace and option state dirty, so that the zeros after the next successful
  // open must come from that open.
  twIoError = -1;
  TwSetTrace(1);
  TwConvertOptions(7);
  EXPECT_EQ(TwOpen((dir / "missing").c_str(), TW_MODE_READ), nullptr);  // no leak report from a failed open
  img = openBuilt(b);
  ASSERT_TRUE(img);
  // The count restarts although t is still allocated, so the next close reports no leak and t is
  // released with plain free at the end.
  EXPECT_EQ(twTagImgCount, 0);
  EXPECT_EQ(twIoError, 0);
  EXPECT_EQ(twTraceFlag, 0);
  EXPECT_EQ(TwConvertOptions(-1), 0);
  img.reset();
  EXPECT_TRUE(messages().empty());
  std::free(t->values);
  std::free(t);
}

TEST_F(Open, ClearTagListEmptiesTheList) {
  ImgPtr img = openBuilt(simpleImage(4, 2, 8, 1, 1, Bytes(8, 0)));
  ASSERT_TRUE(img);
  ASSERT_GT(TwReadIfd(img.get(), 1), 0);
  ASSERT_FALSE(listedTags(img.get()).empty());
  TwClearTagList(img.get());
  EXPECT_TRUE(listedTags(img.get()).empty());
  // The backward link is checked as well, since a list walked only forwards would not show a stale
  // prev.
  EXPECT_EQ(img->tagList->prev, img->tagList);
  EXPECT_EQ(img->tagList->tag, 0xFFFF);
  // The directory can be read again into the cleared list.
  EXPECT_GT(TwReadIfdRaw(img.get(), 1), 0);
  // The raw reader also lists the layout tags, so all 13 entries appear; a larger number would
  // mean that old entries had survived the clearing.
  EXPECT_EQ(listedTags(img.get()).size(), 13u);
}

}  // namespace
