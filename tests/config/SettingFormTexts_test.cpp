/*
 * Converts the settings form's captions and messages from Shift-JIS to UTF-8 and compares them
 * with the same Japanese typed readably. A mistyped byte shows up either as a different character
 * or, where the bytes form no valid text, as a marker that equals no expected string.
 */
#include "config/SettingFormTexts.h"
#include "config/Texts.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace {

// Shift-JIS (code page 932) to UTF-8; "<invalid>" when the bytes do not convert.
std::string ToUtf8(std::string_view sjis) {
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  // iconv_open reports failure as the value -1 cast to its handle type, not as null.
  if (cd == reinterpret_cast<iconv_t>(-1))
    return "<no converter>";
  std::string in(sjis);
  // Four output bytes for each input byte, and four more, is ample room, so the conversion cannot
  // stop for lack of space.
  std::string out(in.size() * 4 + 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  // Moves both pointers on and lowers both counts; what is left in outLeft tells how much was
  // written.
  std::size_t done = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  // An invalid sequence, or a two-byte character cut after its first byte, gives -1.
  if (done == static_cast<std::size_t>(-1) || inLeft != 0)
    return "<invalid>";
  // Cuts the unused tail: the form's caption has 10 bytes, so 44 are reserved, 15 written and 29
  // left, and 44 - 29 = 15 remain.
  out.resize(out.size() - outLeft);
  return out;
}

struct TTextRow {
  std::string_view FSjis;
  const char* FUtf8;
};

// The bytes are typed by hand; this reads them back as the operator would see them.
TEST(SettingFormTexts, BytesReadAsTheirJapanese) {
  const TTextRow rows[] = {
      {kSettingFormCaption, "サーバ設定"},
      {kSettingFormFont, "ＭＳ Ｐゴシック"},
      {kAutoServerGroupBoxCaption, "サーバの自動登録設定"},
      {kLabel1Caption, "ソフトのバージョン"},
      {kLabel2Caption, "文字数制限(全角文字数。0以下を指定すると無制限)"},
      {kLabel3Caption, "サーバのホスト名またはIPアドレス(必須)"},
      {kLabel4Caption, "一言コメント(全角30字以内。省略可)"},
      {kLabel5Caption, "管理人名(必須)"},
      {kLabel6Caption, "メールアドレス(省略可)"},
      {kLabel7Caption, "ホームページアドレス(省略可)"},
      {kLabel8Caption, "サーバ稼働状況CGIアドレス"},
      {kSetCancelButtonCaption, "キャンセル"},
      {kDNSCheckBoxCaption, "ホスト名を逆引きする"},
      {kAutoServerCheckBoxCaption, "サーバの稼働状況を自動登録する"},
      {kAutoIPCheckBoxCaption, "IPアドレスを自動取得する"},
      {kNoServerCGIMessage, "サーバ稼働状況CGIのアドレスを入力して下さい"},
      {kNoAdminNameMessage, "管理人名を入力して下さい"},
      {kNoServerNameMessage, "サーバ名を入力して下さい"},
      {kCommentTooLongMessage, "サーバのコメントが30文字を越えています"},
      {kCannotCreateFile, "ファイル %s を作成できません"},
      {kCannotReadFile, "ファイル %s を読み込めません"},
      {kCannotWriteFile, "ファイル %s に書き込めません"},
      {kNotAnInteger, "'%s' は整数ではありません"},
  };
  for (const auto& row : rows) {
    // Names the row by its readable text, since the Shift-JIS bytes would not show well in a
    // failure report.
    SCOPED_TRACE(row.FUtf8);
    EXPECT_EQ(ToUtf8(row.FSjis), row.FUtf8);
  }
}

}  // namespace
