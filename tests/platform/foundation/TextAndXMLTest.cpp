/*
 * Checks text decoding, percent escapes, loose string comparison and XML parsing against fixed
 * inputs. The text tests are mostly tables whose rows run through one loop, and each failure
 * prints its input. The XML tests feed bytes to a parser that calls back into a delegate, which
 * flattens the callbacks into a list of strings to compare after the parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/TextEncoding.h"
#include "foundation/XMLParser.h"

namespace {

using namespace std::string_literals;

TEST(TextEncoding, DecodesNamedCharsetsAndRefusesBadInput) {
  EXPECT_EQ(plat::decodeText("caf\xe9", "ISO-8859-1"), "caf\xc3\xa9");
  EXPECT_EQ(plat::decodeText("caf\xe9", "latin1"), "caf\xc3\xa9");
  // The s suffix keeps the embedded zero bytes, where a plain literal would end after "h". FF FE
  // marks little-endian order and is not part of the decoded text.
  EXPECT_EQ(plat::decodeText("\xff\xfeh\0i\0"s, "UTF-16"), "hi");
  EXPECT_FALSE(plat::decodeText("caf\xe9", "UTF-8"));  // a lone Latin-1 byte is not UTF-8
  EXPECT_FALSE(plat::decodeText("x", "no-such-charset"));
  EXPECT_TRUE(plat::isKnownTextEncoding("iso-8859-1"));
  EXPECT_FALSE(plat::isKnownTextEncoding(""));
}

TEST(TextEncoding, PercentEscapesDecodeAndAMalformedOneIsKeptOrRefused) {
  struct Case {
    const char* text;
    const char* lenient;
    const char* strict;  // nullptr: refused
  };
  const Case cases[] = {
      {"a%20b%2Fc", "a b/c", "a b/c"},
      {"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"100%", "100%", nullptr},
      {"%4", "%4", nullptr},
      {"%zz1", "%zz1", nullptr},
      {"%%41", "%A", nullptr},
      {"", "", ""},
  };
  // In "%%41" the first % has no two hex digits after it, so it stays, and reading resumes at the
  // next character: %41 gives "A", hence "%A".
  for (const Case& c : cases) {
    EXPECT_EQ(plat::percentDecoded(c.text), c.lenient) << c.text;
    const auto strict = plat::strictPercentDecoded(c.text);
    // Tests the pointer, not the text: the empty row expects an empty string, not a refusal.
    if (c.strict) {
      EXPECT_EQ(strict, std::optional<std::string>(c.strict)) << c.text;
    } else {
      EXPECT_FALSE(strict) << c.text;
    }
  }
}

TEST(TextEncoding, ComparisonIgnoringCaseAndDiacritics) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The literal for ß is split because a following "e" would be read as another hex digit of the
  // escape.
  const Case cases[] = {
      {"ABC-def", "abc-DEF", true},
      {"Caf\xC3\xA9", "CAFE", true},          // precomposed é
      {"Cafe\xCC\x81", "caf\xC3\xA9", true},  // e + combining acute
      {"Stra\xC3\x9F" "e", "STRASSE", true},   // ß folds to ss
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::equalIgnoringCaseAndDiacritics(c.a, c.b), c.equal) << c.a << " " << c.b;
}

class Recorder : public plat::XMLParserDelegate {
 public:
  void didStartElement(plat::XMLParser&, const std::string& name, const std::string&,
                       const std::map<std::string, std::string>& attributes) override {
    events.push_back("<" + name + (attributes.count("id") ? " id=" + attributes.at("id") : "") + ">");
  }
  void didEndElement(plat::XMLParser&, const std::string& name, const std::string&) override {
    events.push_back("</" + name + ">");
  }
  void foundCharacters(plat::XMLParser&, std::string_view text) override { events.push_back(std::string(text)); }
  std::vector<std::string> events;
};

plat::Value::Data bytes(std::string_view text) { return plat::Value::Data(text.begin(), text.end()); }

TEST(XMLParser, ReportsElementsInDocumentOrderAndNeverLoadsExternalEntities) {
  plat::XMLParser parser(bytes("<a id=\"1\"><b>t&amp;u</b></a>"));
  Recorder recorder;
  parser.setDelegate(&recorder);
  ASSERT_TRUE(parser.parse());
  // Joined, so the result is the same however the parser splits the text around &amp;.
  std::string joined;
  for (auto& e : recorder.events) joined += e;
  EXPECT_EQ(joined, "<a id=1><b>t&u</b></a>");

  plat::XMLParser external(
      bytes("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>"));
  Recorder quiet;
  external.setDelegate(&quiet);
  // The result is ignored: the parse may fail or succeed, as long as no entity text is reported.
  external.parse();
  for (auto& e : quiet.events) EXPECT_EQ(e.find_first_not_of("<>/a"), std::string::npos) << e;
}

TEST(XMLParser, MalformedDocumentFailsWithAnError) {
  plat::XMLParser parser(bytes("<a><b></a>"));
  EXPECT_FALSE(parser.parse());
  // Stops here without an error, since the next line dereferences it.
  ASSERT_TRUE(parser.parserError());
  EXPECT_EQ(parser.parserError()->domain(), plat::kXMLParserErrorDomain);
}

}  // namespace
