/*
 * Runs the parser over the files of the public JSON test suite and checks each answer against what
 * the file's name asks for. The prefix sets the expectation: y_ means accept, n_ means refuse, and
 * the two tables above the test settle the i_ files and the n_ files that are accepted after all.
 * An accepted value also goes through the writer and back through the parser, which must give an
 * equal value. A refusal must leave an error trace, whose innermost code is compared where a table
 * names one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/json/QJJsonParser.h"
#include "services/json/QJJsonWriter.h"
#include "support/SharedTestData.h"

namespace {

// How the parser answers a file of the public JSON test suite where that
// answer is not simply "accepted" (y_ files) or "refused" (n_ files).
struct Row {
  std::optional<int64_t> refusedWith;  // the innermost error's code; nullopt: accepted
  const char* why;
};

// The files the suite leaves to the parser (i_), each with our answer.
const std::map<std::string, Row> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", {2, "no double holds it exactly and its power of ten is below -128"}},
    {"i_number_huge_exp.json", {2, "its power of ten is far beyond what a decimal holds"}},
    {"i_number_neg_int_huge_exp.json", {2, "overflows a double; its power of ten is beyond a decimal's"}},
    {"i_number_pos_double_huge_exp.json", {2, "overflows a double; its power of ten is beyond a decimal's"}},
    {"i_number_real_neg_overflow.json", {2, "overflows a double; its power of ten is beyond a decimal's"}},
    {"i_number_real_pos_overflow.json", {2, "overflows a double; its power of ten is beyond a decimal's"}},
    {"i_number_real_underflow.json", {2, "underflows a double; its power of ten is beyond a decimal's"}},
    {"i_number_too_big_neg_int.json", {std::nullopt, "30 digits: held exactly as a decimal"}},
    {"i_number_too_big_pos_int.json", {std::nullopt, "1e20 is a double exactly"}},
    {"i_number_very_big_negative_int.json", {2, "48 significant digits, more than a decimal's 38"}},
    {"i_object_key_lone_2nd_surrogate.json", {6, "a low surrogate escape without a high one"}},
    {"i_string_1st_surrogate_but_2nd_missing.json", {6, "a high surrogate escape without a low one"}},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", {6, "a high surrogate escape followed by no low one"}},
    {"i_string_UTF-16LE_with_BOM.json", {13, "UTF-16 bytes are not UTF-8"}},
    {"i_string_UTF-8_invalid_sequence.json", {13, "not UTF-8"}},
    {"i_string_UTF8_surrogate_U+D800.json", {13, "an encoded surrogate is not UTF-8"}},
    {"i_string_incomplete_surrogate_and_escape_valid.json", {6, "a high surrogate escape without a low one"}},
    {"i_string_incomplete_surrogate_pair.json", {6, "a high surrogate escape without a low one"}},
    {"i_string_incomplete_surrogates_escape_valid.json", {6, "two high surrogate escapes"}},
    {"i_string_invalid_lonely_surrogate.json", {6, "a high surrogate escape without a low one"}},
    {"i_string_invalid_surrogate.json", {6, "a high surrogate escape without a low one"}},
    {"i_string_invalid_utf-8.json", {13, "not UTF-8"}},
    {"i_string_inverted_surrogates_U+1D11E.json", {6, "a low surrogate escape before the high one"}},
    {"i_string_iso_latin_1.json", {13, "Latin-1 bytes are not UTF-8"}},
    {"i_string_lone_second_surrogate.json", {6, "a low surrogate escape without a high one"}},
    {"i_string_lone_utf8_continuation_byte.json", {13, "not UTF-8"}},
    {"i_string_not_in_unicode_range.json", {13, "beyond U+10FFFF is not UTF-8"}},
    {"i_string_overlong_sequence_2_bytes.json", {13, "an overlong form is not UTF-8"}},
    {"i_string_overlong_sequence_6_bytes.json", {13, "an overlong form is not UTF-8"}},
    {"i_string_overlong_sequence_6_bytes_null.json", {13, "an overlong form is not UTF-8"}},
    {"i_string_truncated-utf-8.json", {13, "a cut sequence is not UTF-8"}},
    {"i_string_utf16BE_no_BOM.json", {13, "UTF-16 bytes are not UTF-8"}},
    {"i_string_utf16LE_no_BOM.json", {13, "UTF-16 bytes are not UTF-8"}},
    {"i_structure_500_nested_arrays.json", {std::nullopt, "within the default limit of 512 levels"}},
    {"i_structure_UTF-8_BOM_empty_object.json", {3, "a byte order mark is not white space"}},
};

// Files the suite refuses that this parser accepts on purpose.
const std::map<std::string, const char*> kAcceptedOnPurpose = {
    {"n_array_1_true_without_comma.json", "values in an array need no comma between them"},
    {"n_array_inner_array_no_comma.json", "values in an array need no comma between them"},
    {"n_structure_whitespace_formfeed.json", "form feed is white space"},
};

}  // namespace

TEST(QJJsonSuiteTest, EveryFileOfThePublicSuite) {
  const std::optional<std::filesystem::path> directory = sharedTestData("JSONTestSuite/test_parsing");
  if (!directory) SKIP_OR_FAIL_WITHOUT_SHARED_TEST_DATA(kJsonSuiteAbsent);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*directory)) files.push_back(entry.path());
  // A directory iterator gives its entries in no fixed order; sorting makes the failures come out
  // in the same order on each run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  // The same parser and writer serve one file after another, so state left over from a refused
  // file would show up as a wrong answer for a later one.
  QJJsonParser parser;
  QJJsonWriter writer;
  // Starts as a copy of the table and loses a row when its file turns up; what is left at the end
  // are rows without a file.
  std::map<std::string, Row> unseen = kImplementationDefined;
  for (const std::filesystem::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const std::string text = readFileBytes(file);
    const std::optional<plat::Value> value = parser.fragmentWithString(text);
    // This may refer to the parser's own trace, so it has to be read before the parser runs again
    // for the round trip below.
    const auto& trace = parser.errorTrace();

    // An n_ file without an entry in the table ends up false here, and so does an i_ file, whose
    // answer is filled in from its row below.
    bool accept = name.starts_with("y_") || kAcceptedOnPurpose.contains(name);
    std::optional<int64_t> innermost;
    if (name.starts_with("i_")) {
      const auto row = kImplementationDefined.find(name);
      if (row == kImplementationDefined.end()) {
        // Records the failure without ending the test, so a suite that has gained several files
        // reports them in one run.
        ADD_FAILURE() << "no row for this file: accepted " << value.has_value();
        continue;
      }
      unseen.erase(name);
      // An empty code means accepted: i_number_too_big_pos_int.json holds nullopt and gives accept
      // true, while i_number_huge_exp.json holds 2 and gives accept false with 2 as the expected
      // innermost code.
      accept = !row->second.refusedWith;
      innermost = row->second.refusedWith;
    }

    if (accept) {
      // The message reads the last error of the trace, the outermost one, and is evaluated only
      // when the check fails. An ASSERT leaves the test function, so the files after this one are
      // then not looked at.
      ASSERT_TRUE(value) << trace.back().localizedDescription();
      const std::optional<std::string> written = writer.stringWithFragment(*value);
      ASSERT_TRUE(written) << writer.errorTrace().back().localizedDescription();
      // Both sides are optionals: if the written text fails to parse, the left side is empty and
      // differs from the value, so no separate check is needed.
      EXPECT_EQ(parser.fragmentWithString(*written), value) << *written;
    } else {
      EXPECT_FALSE(value) << "accepted";
      ASSERT_FALSE(trace.empty());
      // Empty for n_ files, where the suite asks for a refusal but no table says which code it
      // should carry.
      if (innermost) {
        EXPECT_EQ(trace.front().code(), *innermost) << trace.front().localizedDescription();
      }
    }
  }
  for (const auto& [name, row] : unseen) ADD_FAILURE() << name << " has a row but is not in the suite";
}
