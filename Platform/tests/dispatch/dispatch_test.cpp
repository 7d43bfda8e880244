#include <gtest/gtest.h>

#include "Fixture.h"
#include "platform/connectionpoints.h"
#include "platform/dispatchimpl.h"

TEST(Dispatch, Builds) { EXPECT_EQ(zl_typeinfo::IFixture.Data().cFuncs, 23); }
