// tagaudit command line: usage, option errors, the hidden options, the
// default extension and the exit status of each road.
#include <gtest/gtest.h>

#include "tagaudit_fixtures.h"

using namespace twtest;

namespace {

const std::string kBanner = "TAGAUDIT v1.13\n";

TEST(TagauditCli, UsageVersionAndMissingName) {
  const std::string usage = kBanner + sjis("usage : TAGAUDIT {[-/]opt} file[.TIF] {[-/]opt}\n"
                                           "  opt > -C        構文ﾁｪｯｸ指示\n"
                                           "        -D[n]     Tagﾀﾞﾝﾌﾟ指示(ﾃﾞﾌｫﾙﾄ動作)\n"
                                           "                  n:ﾀﾞﾝﾌﾟﾚﾍﾞﾙ 0=Tag一覧のみ出力(ﾃﾞﾌｫﾙﾄ)\n"
                                           "                              1=Tagﾃﾞｰﾀまで出力\n"
                                           "                              2=ﾊﾟﾚｯﾄﾃﾞｰﾀまで出力\n"
                                           "        -NC       TIFF Class整合性ﾁｴｯｸ抑制\n");
  RunResult r = audit({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage);
  EXPECT_EQ(r.err, "");
  // Asked for, the usage is no error; the banner comes with it even after -NL.
  for (const char* help : {"--help", "-h"}) {
    r = audit({"-nl", help, "any"});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, usage) << help;
    EXPECT_EQ(r.err, "") << help;
  }

  const std::string version = kBanner + "This software TAGWORK version 1.30.000 used.\n";
  r = audit({"-nl", "-V"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, version);
  r = audit({"--version", "any"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version);
  EXPECT_EQ(r.err, "");

  // "-V" with more after it is ignored; so is a second name's absence.
  const std::string noName = sjis("処理ﾌｧｲﾙ名を指定してください\n");
  r = audit({"-vx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, noName);
  r = audit({"-nl", "-c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, noName);
  r = audit({"-nl", "--"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, noName);
}

TEST(TagauditCli, OptionErrorsPrintTheBannerEvenAfterNL) {
  struct Case {
    const char* option;
    const char* message;
  };
  const Case cases[] = {
      {"-c2", "ｵﾌﾟｼｮﾝ -C2 は間違った指定です"},   {"-C9x", "ｵﾌﾟｼｮﾝ -C9x は間違った指定です"},
      {"-cx", "ｵﾌﾟｼｮﾝ -Cx は間違った指定です"},   {"-D3", "ｵﾌﾟｼｮﾝ -D3 は間違った指定です"},
      {"-d9", "ｵﾌﾟｼｮﾝ -d9 は間違った指定です"},   {"-nx", "ｵﾌﾟｼｮﾝ -nx は間違った指定です"},
      {"-N", "ｵﾌﾟｼｮﾝ -n は間違った指定です"},     {"-q", "ｵﾌﾟｼｮﾝ -q は間違った指定です"},
      {"-W", "ｵﾌﾟｼｮﾝ -W は間違った指定です"},     {"-Zebra", "ｵﾌﾟｼｮﾝ -Zebra は間違った指定です"},
      {"--x", "ｵﾌﾟｼｮﾝ --x は間違った指定です"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    RunResult r = audit({"-nl", c.option, "any"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, sjis(c.message) + "\n");
  }
}

TEST(TagauditCli, OverlongNameIsRefusedNotCut) {
  TempDir dir;
  std::string name(250, 'n');
  RunResult r = audit({"-nl", name});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, sjis("ﾌｧｲﾙ名が長すぎます\n"));
  // 199 bytes fit the buffer, but not with ".TIF" added.
  r = audit({"-nl", std::string(197, 'n')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, sjis("ﾌｧｲﾙ名が長すぎます\n"));
}

// The number of entries tells which file was dumped.
std::string dumped(const RunResult& r) { return r.out.substr(0, r.out.find('\n')); }

TEST(TagauditCli, DefaultExtensionAndWhichFileIsRead) {
  TempDir dir;
  auto image = [](int extra) {
    TiffBuilder b = simpleImage(8, 2, 8, 1, 1, Bytes(16, 0));
    for (int i = 0; i < extra; ++i) b.shortVal(static_cast<uint16_t>(40000 + i), 1);
    return b.build();
  };
  writeFile(dir / "a.TIF", image(1));
  writeFile(dir / "a.tif", image(2));
  writeFile(dir / "a", image(3));
  writeFile(dir / "b.tif", image(4));
  writeFile(dir / "b", image(5));
  writeFile(dir / "c", image(6));
  writeFile(dir / "d..TIF", image(7));
  writeFile(dir / "e.b", image(8));
  writeFile(dir / "-g.TIF", image(10));
  std::string sub = dir / "x.y";
  ASSERT_EQ(std::system(("mkdir '" + sub + "'").c_str()), 0);
  writeFile(sub + "/f.TIF", image(9));

  struct Case {
    std::string arg;
    int entries;
  };
  const Case cases[] = {
      {"a", 13 + 1}, {"b", 13 + 4}, {"c", 13 + 6}, {"d.", 13 + 7}, {"e.b", 13 + 8}, {"x.y/f", 13 + 9},
      {dir / "a", 13 + 1},  // an absolute path is a name, not an option
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = audit({"-nl", "--", c.arg}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dumped(r), " 1 IFD |     " + std::to_string(c.entries) + " TAG(s) exist.");
    r = audit({"-nl", c.arg}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dumped(r), " 1 IFD |     " + std::to_string(c.entries) + " TAG(s) exist.");
  }

  // A later name replaces an earlier one.
  RunResult r = audit({"-nl", "a", "c"}, dir.path());
  EXPECT_EQ(dumped(r), " 1 IFD |     19 TAG(s) exist.");
  // After "--" a name may begin with "-".
  r = audit({"-nl", "--", "-g"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dumped(r), " 1 IFD |     23 TAG(s) exist.");

  r = audit({"-nl", "/no/such/dir/g"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, libLine("指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません"));
}

TEST(TagauditCli, CheckOptionsAndTheHiddenLevels) {
  TempDir dir;
  // One warning: NewSubfileType and SubfileType both absent.
  writeFile(dir / "p8.tif", paletteImage(8).remove(254).ifdAtHead(true).build());
  const std::string file = dir / "p8.tif";

  RunResult plain = audit({"-nl", "-c", file});
  EXPECT_EQ(plain.status, 0);  // level 0: the findings do not reach the status
  const std::string joke = sjis("まー大丈夫でしょう・・たぶん^^;");
  const std::string plainVerdict = sjis("問題ないと思いますが、TIFF6.0への対応を考えたほうが良いでしょう");
  EXPECT_NE(plain.out.find(plainVerdict), std::string::npos);

  // Style 2 has no texts of its own: the plain ones.
  EXPECT_EQ(audit({"-nl", "-c", "-d2", file}).out, plain.out);
  EXPECT_EQ(audit({"-nl", "-C0", file}).out, plain.out);
  // -D1, -KEM and -MASTER give the joking texts; -KX and -MX take them back.
  for (const char* opt : {"-d1", "-kem", "-KEMURI", "-master", "-Mas"}) {
    SCOPED_TRACE(opt);
    RunResult r = audit({"-nl", "-c", opt, file});
    EXPECT_NE(r.out.find(joke), std::string::npos);
  }
  EXPECT_EQ(audit({"-nl", "-c", "-d1", "-kx", file}).out, plain.out);
  EXPECT_EQ(audit({"-nl", "-c", "-d1", "-mx", file}).out, plain.out);

  // -NC leaves the validity step out.
  RunResult nc = audit({"-nl", "-c", "-nc", file});
  EXPECT_EQ(nc.out.find(sjis("妥当性検査")), std::string::npos);
  EXPECT_NE(nc.out.find("Total   : 0 Error(s) 1 Warning(s)"), std::string::npos);

  // Quiet level: C1 with anything after the digit; -K turns it off again.
  for (const char* opt : {"-c1", "-C1x"}) {
    RunResult r = audit({"-nl", opt, file});
    EXPECT_EQ(r.status, 9 * 16 + 8 + 4) << opt;
    EXPECT_EQ(r.out, "");
  }
  RunResult k = audit({"-nl", "-c1", "-k", file});
  EXPECT_EQ(k.status, 0);
  EXPECT_EQ(k.out, plain.out);

  // With the banner.
  RunResult banner = audit({"-c", file});
  EXPECT_EQ(banner.out, kBanner + plain.out);
}

TEST(TagauditCli, DumpOfTheBundledSampleAtEachLevel) {
  const std::string sample = std::string(TW_SOURCE_DIR) + "/samples/sample";
  RunResult l0 = audit({sample});
  EXPECT_EQ(l0.status, 0);
  EXPECT_EQ(l0.err, "");
  EXPECT_EQ(dumped(l0), "TAGAUDIT v1.13");
  RunResult l1 = audit({"-d1", sample});
  RunResult l2 = audit({"-d2", sample});
  EXPECT_EQ(l1.out.substr(0, l0.out.size()), l0.out);
  EXPECT_EQ(l2.out.substr(0, l0.out.size()), l0.out);
  EXPECT_NE(l1.out.find("<< OffsetTag Dump >>"), std::string::npos);
  EXPECT_NE(l2.out.find("<< Color Index Map (Index Level 0 -  15) >>"), std::string::npos);
  EXPECT_EQ(audit({"-c1", sample}).status, 0);
}

}  // namespace
