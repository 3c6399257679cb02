/*
 * Checks how Value reads, converts, compares and copies. A typed read that does not fit answers
 * the caller's default or an empty value, while numbers and bools convert among themselves. Copies
 * share storage until one changes. Each test builds its own values, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Value.h"
#include "support/ValuePrinter.h"

using plat::Value;

TEST(ValueTest, TypedAccessorsAnswerTheirDefaultOnAnotherType) {
  const Value text("440");
  EXPECT_TRUE(text.isString());
  // Digits in text are not parsed, so "440" answers the default 7.
  EXPECT_EQ(text.integerValue(7), 7);
  EXPECT_EQ(text.realValue(1.5), 1.5);
  EXPECT_TRUE(text.boolValue(true));
  EXPECT_TRUE(text.arrayValue().empty());
  EXPECT_TRUE(text.dictionaryValue().empty());
  EXPECT_EQ(text.dateValue(), Value::Date{});
  EXPECT_EQ(Value(12).stringValue(), "");
  EXPECT_EQ(Value(12).stringOr("none"), "none");
  EXPECT_TRUE(Value()["key"].isNull());
  EXPECT_TRUE(Value(Value::Array{1, 2})[2].isNull());
}

TEST(ValueTest, NumbersConvertAmongThemselves) {
  EXPECT_EQ(Value(true).integerValue(), 1);
  EXPECT_EQ(Value(2.9).integerValue(), 2);
  EXPECT_EQ(Value(-2.9).integerValue(), -2);
  // Too large a real saturates at the limit, but NaN has no nearest integer and answers the
  // default.
  EXPECT_EQ(Value(1e300).integerValue(), INT64_MAX);
  EXPECT_EQ(Value(std::nan("")).integerValue(5), 5);
  EXPECT_EQ(Value(3).realValue(), 3.0);
  EXPECT_FALSE(Value(0.0).boolValue(true));
  EXPECT_TRUE(Value(int64_t{-1}).boolValue());
}

TEST(ValueTest, EqualityIsByTypeAndContent) {
  EXPECT_EQ(Value(), Value(nullptr));
  EXPECT_EQ(Value("a"), Value(std::string("a")));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value("1"), Value(1));
  // The same entries listed in another order still compare equal.
  const Value a(Value::Dictionary{{"list", Value::Array{1, "two", 3.0}}, {"flag", false}});
  const Value b(Value::Dictionary{{"flag", false}, {"list", Value::Array{1, "two", 3.0}}});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Value(Value::Dictionary{{"flag", false}}));
  EXPECT_EQ(Value(Value::Data{1, 2}), Value(Value::Data{1, 2}));
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(Value(now).dateValue(), now);
}

TEST(ValueTest, CopiesShareUntilOneChanges) {
  Value original(Value::Dictionary{{"a", 1}});
  Value copy = original;
  // Equal addresses prove the storage is shared, so this must come before set() separates the
  // copy.
  EXPECT_EQ(&original.dictionaryValue(), &copy.dictionaryValue());

  copy.set("b", 2);
  EXPECT_EQ(original.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy["b"].integerValue(), 2);

  copy.remove("a");
  copy.remove("missing");
  EXPECT_EQ(copy.find("a"), nullptr);
  EXPECT_EQ(original["a"].integerValue(), 1);

  // The first append turns null into an array; an appended array nests as one element, hence size
  // 2.
  Value list;
  list.append("x");
  list.append(Value::Array{});
  EXPECT_TRUE(list.isArray());
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].stringValue(), "x");

  Value moved = std::move(list);
  EXPECT_EQ(moved.size(), 2u);
}
