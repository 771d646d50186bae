// The e-mail suffix suggestions, the password filter and the device-limit dialog's row texts.
#include <gtest/gtest.h>

#include "features/auth/device_limit_dialog_model.h"
#include "features/auth/email_suffix_suggestions.h"
#include "features/auth/password_input_formatter.h"

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// Checks three input aids of the sign-in screens with tables of input and expected result. The
// suffix suggestions depend on the typed text and, if asked to, on the focus; the password filter
// maps a text and caret to a new pair; the device rows turn a type and a time into what is shown.
// The order of this list matters, because suggestions keep it: "alice@1" offers @163.com before
// @126.com.
const QStringList kAll{"@qq.com",  "@163.com",  "@gmail.com",  "@outlook.com",
                       "@126.com", "@sina.com", "@foxmail.com"};

TEST(EmailSuffixSuggestionsTest, WhatIsOfferedForTheTypedText) {
  struct Case {
    const char* text;
    // The focus counts only when this is set. The rows with both flags false still get
    // suggestions.
    bool followsFocus;
    bool focused;
    QStringList expected;
  };
  // What follows the local part, "@" included, must be a true beginning of a suffix: "@gmail.co"
  // still offers @gmail.com, the full "@gmail.com" offers nothing. A blank or a second "@" also
  // ends the offers.
  const Case cases[] = {
      {"", false, false, {}},
      {"   ", false, false, {}},
      {"alice", false, false, kAll},
      {"alice@", false, false, kAll},
      {"alice@g", false, false, {"@gmail.com"}},
      {"alice@1", false, false, {"@163.com", "@126.com"}},
      {"alice@G", false, false, {}},  // the domain part is compared as typed
      {"alice@gmail.co", false, false, {"@gmail.com"}},
      {"alice@gmail.com", false, false, {}},  // complete already
      {"alice@example.org", false, false, {}},
      {"a@b@c", false, false, {}},
      {"al ice", false, false, {}},
      {"alice ", false, false, {}},
      {"@qq", false, false, {}},   // no local part
      {"alice", true, false, {}},  // follows the focus and the field has none
      {"alice", true, true, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EmailSuffixSuggestions::suggestionsFor(c.text, c.followsFocus, c.focused),
              c.expected);
  }
}

TEST(EmailSuffixSuggestionsTest, TakingASuffixKeepsTheLocalPart) {
  EXPECT_EQ(EmailSuffixSuggestions::complete("bob@gm", "@gmail.com"), "bob@gmail.com");
  // Outer blanks are trimmed here, whereas the suggestions above treat "alice " as no match.
  EXPECT_EQ(EmailSuffixSuggestions::complete(" bob ", "@qq.com"), "bob@qq.com");
  // Without a local part there is no address to build, so the result is empty instead of a bare
  // suffix.
  EXPECT_EQ(EmailSuffixSuggestions::complete("@gm", "@gmail.com"), std::nullopt);

  EmailSuffixSuggestions bar;
  bar.setFollowsFocus(true);
  bar.setText("bob@1");
  EXPECT_TRUE(bar.suggestions().isEmpty()) << "no focus yet";
  bar.setFieldFocused(true);
  EXPECT_EQ(bar.suggestions(), QStringList({"@163.com", "@126.com"}));
  EXPECT_EQ(bar.take("@126.com"), "bob@126.com");
}

TEST(PasswordInputFormatterTest, EditsAsTheFieldKeepsThem) {
  struct Case {
    QString text;
    // The caret counts UTF-16 units, so an emoji takes two.
    int caret;
    bool composing;
    QString expected;
    int expectedCaret;
  };
  // The new caret is the old one, limited to the text length, less the characters dropped before
  // it. In "a😀中b" the caret 4 stands behind 中, which is dropped, so it becomes 3. Corner brackets
  // become curly quotes in one edit and straight ones in the next, so a second pass can change the
  // text again.
  const Case cases[] = {
      {u"ab："_qs, 3, false, "ab:", 3},
      {u"ab中"_qs, 3, false, "ab", 2},  // dropped: the caret stays where it was
      {u"a中b"_qs, 2, false, "ab", 1},
      {u"中文"_qs, 2, false, "", 0},
      {u"テストかな한국a"_qs, 8, false, "a", 1},  // kana and Korean syllables too
      {u"，。；：？！‘’“”《》【】（）"_qs, 16, false, R"(,.;:?!''""<>[]())", 16},
      {u"「x」『y』"_qs, 6, false, u"“x”‘y’"_qs, 6},
      {u"“x”"_qs, 3, false, "\"x\"", 3},  // the second edit of 「x」
      {u"ＡＢＣ１２＠＃"_qs, 7, false, "ABC12@#", 7},
      {u"a\u3000b"_qs, 3, false, "a b", 3},
      {u"a😀b"_qs, 4, false, u"a😀b"_qs, 4},  // a surrogate pair passes whole
      {u"a😀中b"_qs, 4, false, u"a😀b"_qs, 3},
      {u"中"_qs, 1, true, u"中"_qs, 1},  // the input method is composing
      {"", 0, false, "", 0},
      {"Secret-123", 4, false, "Secret-123", 4},
      {u"x中"_qs, 99, false, "x", 1},  // a caret past the end is clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const PasswordInputFormatter::Edit e =
        PasswordInputFormatter::format(c.text, c.caret, c.composing);
    EXPECT_EQ(e.text, c.expected);
    EXPECT_EQ(e.caret, c.expectedCaret);
  }
}

TEST(DeviceLimitRowsTest, IconsAndLastActiveTexts) {
  // Letter case does not matter, and a longer type such as "Desktop-Linux" is still recognised.
  // Unknown and empty types share the general icon.
  const std::pair<const char*, const char*> icons[] = {
      {"windows", "desktop"}, {"Desktop-Linux", "desktop"}, {"macOS", "laptop"},
      {"iOS", "laptop"},      {"Android", "phone"},         {"", "device"},
      {"router", "device"},
  };
  for (const auto& [type, icon] : icons) {
    EXPECT_EQ(DeviceLimitExceededDialogModel::deviceIcon(type), icon) << type;
  }
  // Month and day lose their leading zero while the hour keeps it. Text that is no valid time,
  // such as month 13, is shown unchanged.
  const std::pair<const char*, const char*> times[] = {
      {"2026-03-07T09:05:00Z", "3/7 09:05"},
      {"2026-03-07T09:05:00.123Z", "3/7 09:05"},
      {"2026-12-25T23:59:59+08:00", "12/25 23:59"},  // its own fields, not local time
      {"2026-03-07 09:05:00", "3/7 09:05"},
      {"昨天", "昨天"},
      {"2026-13-45T99:00:00Z", "2026-13-45T99:00:00Z"},
  };
  for (const auto& [text, shown] : times) {
    EXPECT_EQ(DeviceLimitExceededDialogModel::formatLastActive(text), shown) << text;
  }
}

}  // namespace
}  // namespace corvane::test
