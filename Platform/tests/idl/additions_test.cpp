#include <gtest/gtest.h>

#include <iterator>
#include <string_view>
#include <type_traits>

#include "Additions.h"

TEST(IdlAdditions, EnumerationTableListsEveryConstantInOrder) {
  ASSERT_EQ(std::size(zl_enum::_Sparse), 4u);
  const LONG expected[] = {-1, 7, 7, 0x10000};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(zl_enum::_Sparse[i], expected[i]) << i;
}

TEST(IdlAdditions, CoclassCarriesProgIdAndThreadingModelAsWritten) {
  EXPECT_EQ(std::u16string_view(PROGID_Sample), u"Additions.Sample");
  EXPECT_EQ(std::u16string_view(THREADING_Sample), u"Both");
}

TEST(IdlAdditions, VarTypeIsTheAutomationType) {
  using Convert = HRESULT (ITyped::*)(VARTYPE, VARTYPE*);
  EXPECT_TRUE((std::is_same_v<decltype(&ITyped::Convert), Convert>));
}
