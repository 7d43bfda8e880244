#include <gtest/gtest.h>
#include "platform/resources.h"
TEST(Resources, Smoke) {
  auto s = platform::FindStringResource(ThisModule(), 107);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, u"Task Manager");
}
