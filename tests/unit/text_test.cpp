// File names as the program holds them (UTF-8) and as Windows hands them over (UTF-16) or shows
// them on a file or pipe (a code page).
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.hpp"

#ifdef _WIN32
#include "platform/console_text.hpp"
#endif

namespace {

struct NameCase {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf8, NamesConvertBothWaysWithoutLoss) {
  const NameCase cases[] = {
      {"ASCII", "in.his", u"in.his"},
      {"Latin", "Müller", u"Müller"},
      {"Japanese", "測定", u"測定"},
      {"Cyrillic", "Проба", u"Проба"},
      {"beyond the first plane", "\xF0\x9F\x98\x80", u"😀"},
      // Windows names may hold a surrogate without its pair.
      {"lone high surrogate",
       "a\xED\xA0\xBD"
       "b",
       std::u16string{u'a', char16_t{0xD83D}, u'b'}},
      {"lone low surrogate", "\xED\xB8\x80", std::u16string{char16_t{0xDE00}}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
  }
}

TEST(Utf8, EachByteThatStartsNoSequenceBecomesAReplacementCharacter) {
  const NameCase cases[] = {
      {"continuation byte alone", "a\x80", u"a\uFFFD"},
      {"overlong two bytes", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"cut short", "\xE6\xB8", u"\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
  }
}

#ifdef _WIN32
TEST(CodePage, NamesKeepTheLettersTheCodePageHasAndShowOthersAsQuestionMarks) {
  struct Case {
    unsigned code_page;
    const char* name;
    const char* shown;
  };
  // Byte values as iconv gives them for SHIFT_JIS, CP1252, CP850 and CP1251.
  for (const Case& c : {Case{932, "測定", "\x91\xAA\x92\xE8"},
                        Case{932, "Проба", "\x84\x50\x84\x82\x84\x80\x84\x71\x84\x70"},
                        Case{932, "Müller", "M?ller"}, Case{1252, "Müller", "M\xFCller"},
                        Case{1252, "測定", "??"}, Case{850, "Müller", "M\x81ller"},
                        Case{1251, "Проба", "\xCF\xF0\xEE\xE1\xE0"}, Case{65001, "測定", "測定"}}) {
    SCOPED_TRACE(std::to_string(c.code_page) + ": " + c.name);
    EXPECT_EQ(in_code_page(c.name, c.code_page), c.shown);
  }
}
#endif

}  // namespace
