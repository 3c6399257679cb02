/*
 * Checks that an error survives conversion to a plain value and back, including an inner error
 * nested in its user info. The inner error carries its own description, while the outer one has
 * just a reason and the nested error.
 */
#include <gtest/gtest.h>

#include "foundation/Error.h"

using plat::Error;
using plat::Value;

TEST(ErrorTest, DescriptionsAndTheUnderlyingErrorTravelAsValues) {
  const Error inner("NKNetworkingErrorDomain", -1016,
                    Value::Dictionary{{plat::kErrorDescriptionKey, "Data failed decoding as a UTF-8 string"}});
  const Error outer(
      "NKNetworkingErrorDomain", -1011,
      Value::Dictionary{{plat::kErrorFailureReasonKey, "status 500"}, {plat::kErrorUnderlyingKey, inner.toValue()}});
  EXPECT_EQ(inner.localizedDescription(), "Data failed decoding as a UTF-8 string");
  // With no description key in the user info, the text is built from the domain and code.
  EXPECT_EQ(outer.localizedDescription(),
            "The operation couldn't be completed. (NKNetworkingErrorDomain error -1011.)");
  EXPECT_EQ(outer.localizedFailureReason(), "status 500");
  EXPECT_EQ(outer.underlyingError(), inner);
  EXPECT_EQ(inner.underlyingError(), std::nullopt);

  EXPECT_EQ(Error::fromValue(outer.toValue()), outer);
  // A value that does not describe an error gives nullopt.
  EXPECT_EQ(Error::fromValue(Value("not an error")), std::nullopt);
  // A user info of another type becomes an empty dictionary.
  EXPECT_TRUE(Error("d", 1, Value(3)).userInfo().isDictionary());
}
