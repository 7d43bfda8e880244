// A method description (the message IZLCAMethodInfo answers) read back into
// plain records, for tests to compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/variant.h"

namespace kiv2_test {

// Walks a command message through its COM getters and copies the answers into plain structs, so
// that a test can compare values without holding interfaces. CommandsOf goes command by command,
// then parameter by parameter, then through the named edit values, and keeps the order of the
// message's indexes. Find and EditorText then pick single facts out of the result. A parameter's
// type and flags start at -1, so a value no getter wrote stands out.
struct DescribedParam {
  std::u16string name;
  LONG type = -1;
  LONG flags = -1;
  platform::Variant editor;
  std::u16string description;
  std::vector<std::u16string> editValues;  // the names, in order
};

struct DescribedCommand {
  LONG id = 0;
  std::u16string name;
  LONG flags = -1;
  LONG type = -1;
  std::u16string description;
  std::vector<DescribedParam> params;
};

inline std::u16string TextOf(const platform::Bstr& text) { return std::u16string(text.View()); }

inline std::vector<DescribedCommand> CommandsOf(IZLCAMessage* message) {
  std::vector<DescribedCommand> described;
  LONG count = 0;
  EXPECT_EQ(message->get_CommandCount(&count), S_OK);
  for (LONG i = 0; i < count; ++i) {
    platform::ComPtr<IZLCACommand> command;
    EXPECT_EQ(message->get_CommandByIndex(i, command.ReleaseAndGetAddressOf()), S_OK);
    // EXPECT_EQ records a failure but does not stop the function, so a null command has to be
    // passed over before it is used.
    if (!command) continue;
    DescribedCommand d;
    platform::Variant id;
    command->get_ElementID(id.Out());
    EXPECT_EQ(id.vt, VT_I4);
    d.id = id.lVal;
    platform::Bstr text;
    command->get_Name(text.Out());
    d.name = TextOf(text);
    command->get_ShortDescription(text.Out());
    d.description = TextOf(text);
    command->get_Flags(&d.flags);
    ZLCACommandType type = ZLCACmdQuery;
    command->get_CommandType(&type);
    d.type = type;
    LONG params = 0;
    command->get_ParamCount(0, &params);
    for (LONG p = 0; p < params; ++p) {
      platform::ComPtr<IZLCAParameter> param;
      command->get_ParamByIndex(0, p, param.ReleaseAndGetAddressOf());
      if (!param) continue;
      DescribedParam dp;
      param->get_Name(text.Out());
      dp.name = TextOf(text);
      param->get_VarType(&dp.type);
      param->get_Flags(&dp.flags);
      param->get_Editor(dp.editor.Out());
      param->get_ShortDescription(text.Out());
      dp.description = TextOf(text);
      platform::ComPtr<IZLCAValues> values;
      param->get_EditValues(values.ReleaseAndGetAddressOf());
      LONG valueCount = 0;
      if (values) values->get_Count(&valueCount);
      for (LONG v = 0; v < valueCount; ++v) {
        platform::ComPtr<IZLCAValue> value;
        // A value that cannot be fetched is left out, and the names after it move up one place.
        if (FAILED(values->get_ValueByIndex(v, value.ReleaseAndGetAddressOf())) || !value) continue;
        value->get_Name(text.Out());
        dp.editValues.push_back(TextOf(text));
      }
      d.params.push_back(std::move(dp));
    }
    described.push_back(std::move(d));
  }
  return described;
}

// The command with `id` and `flags`; null when there is none.
inline const DescribedCommand* Find(const std::vector<DescribedCommand>& commands, LONG id,
                                    LONG flags) {
  // The id alone does not decide a match: entries may share it and differ in flags. The result
  // points into the caller's vector, which must outlive it unchanged.
  for (const DescribedCommand& c : commands)
    if (c.id == id && c.flags == flags) return &c;
  return nullptr;
}

// Any other variant type gives a fixed text, so a comparison fails readably instead of reading the
// wrong union member.
inline std::u16string EditorText(const platform::Variant& editor) {
  return editor.vt == VT_BSTR ? std::u16string(editor.bstrVal) : u"(not a string)";
}

}  // namespace kiv2_test
