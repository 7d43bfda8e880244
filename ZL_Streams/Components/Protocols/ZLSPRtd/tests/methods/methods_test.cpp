// The RTD protocol describes its sends as method commands named, numbered
// and described by its command table, with the table's parameter details
// and named values; what the table does not list keeps the type
// information's names and no editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv2.h"
#include "RtdCommandTable.h"
#include "ZLSPRtd.h"
#include "Zls.h"
#include "described_methods.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace {

using kiv2_test::CommandsOf;
using kiv2_test::DescribedCommand;
using kiv2_test::EditorText;
using platform::ComPtr;

constexpr LONG kMethod = 0;
constexpr LONG kGet = 4;
constexpr LONG kPut = 1;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

class RtdMethods : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSProtocolRtd, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZLCAMethodInfo, info_.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
  void TearDown() override {
    info_.Reset();
    KitRegistry::TearDown();
  }
  std::vector<DescribedCommand> Describe() {
    ComPtr<IZLCAMessage> message;
    EXPECT_EQ(info_->DescribeMethods(message.ReleaseAndGetAddressOf()), S_OK);
    if (!message) return {};
    return CommandsOf(message.Get());
  }
  static std::vector<const DescribedCommand*> Named(const std::vector<DescribedCommand>& all,
                                                    std::u16string_view name) {
    std::vector<const DescribedCommand*> found;
    for (const DescribedCommand& c : all)
      if (c.name == name) found.push_back(&c);
    return found;
  }

  ComPtr<IZLCAMethodInfo> info_;
};

TEST_F(RtdMethods, TableCommandsTakeTheTablesNumberNameAndParameters) {
  const auto all = Describe();
  const auto dimming = Named(all, u"SendSignDimming");
  ASSERT_EQ(dimming.size(), 1u);
  const DescribedCommand& c = *dimming[0];
  EXPECT_EQ(c.id, 1);
  EXPECT_EQ(c.type, ZLCACmdMethod);
  EXPECT_EQ(c.flags, kMethod);
  EXPECT_EQ(c.description, u"Sets the sign dimming on the given sign");
  // The dispatch view folds the response command ([out, retval]) into the
  // function's result, so the three table parameters are all there is.
  ASSERT_EQ(c.params.size(), 3u);
  EXPECT_EQ(c.params[0].name, u"Response");
  EXPECT_EQ(c.params[1].name, u"Sign");
  EXPECT_EQ(c.params[1].description, u"Sign number");
  EXPECT_EQ(c.params[2].name, u"Dimming");
  EXPECT_EQ(c.params[2].description, u"Sign dimming control");
  EXPECT_EQ(c.params[2].type, VT_I4);
  EXPECT_EQ(EditorText(c.params[2].editor), kRtdListEditor);
  EXPECT_EQ(c.params[2].editValues,
            (std::vector<std::u16string>{u"Dim", u"Bright", u"Photocell", u"PhotocellRemote",
                                         u"Scheduled"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.params[i].flags, 1) << i;

  const auto ertd = Named(all, u"SendERtd");
  ASSERT_EQ(ertd.size(), 1u);
  EXPECT_EQ(ertd[0]->id, 4);
}

TEST_F(RtdMethods, WhatTheTableLacksKeepsTheTypeInformation) {
  const auto all = Describe();
  const auto length = Named(all, u"MaxTransLength");
  ASSERT_EQ(length.size(), 2u);
  EXPECT_EQ(length[0]->id, 104001);
  EXPECT_EQ(length[1]->id, 104001);
  EXPECT_EQ(length[0]->flags + length[1]->flags, kGet + kPut);

  const auto unicode = Named(all, u"SendUERtd");
  ASSERT_EQ(unicode.size(), 1u);
  EXPECT_EQ(unicode[0]->id, 104118);
  ASSERT_EQ(unicode[0]->params.size(), 5u);
  EXPECT_EQ(unicode[0]->params[0].name, u"lResponse");
  EXPECT_EQ(unicode[0]->params[1].name, u"varData");
  for (const auto& p : unicode[0]->params) EXPECT_EQ(EditorText(p.editor), u"") << U8(p.name);

  for (const char16_t* plumbing : {u"Invoke", u"GetIDsOfNames", u"QueryInterface", u"AddRef"})
    EXPECT_TRUE(Named(all, plumbing).empty()) << U8(plumbing);
  EXPECT_EQ(info_->DescribeMethods(nullptr), E_POINTER);
}

}  // namespace
