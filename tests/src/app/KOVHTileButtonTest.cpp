#include "app/displays/KOVHTileButton.h"

#include <gtest/gtest.h>

TEST(KOVHTileButtonTest, KeepsItsRestingCentreAndTakesTheModeFont) {
  KOVHTileButton b({20, 100, 120, 40});
  b.setTitle("Quick");
  b.awakeFromNib();
  EXPECT_EQ(b.defaulty(), 120.0f);
  EXPECT_EQ(b.titleFont(), (plat::Font{"Hero", 14, false}));
  b.renewDefaultY(64);  // the tablet's landscape layout
  b.renewDefaultY(-4);
  EXPECT_EQ(b.defaulty(), 180.0f);
  EXPECT_EQ(b.center().y, 120);  // only the remembered value moves
}
