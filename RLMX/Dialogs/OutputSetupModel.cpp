#include "OutputSetupModel.h"

#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/oleauto.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::Variant;

namespace {

// Missing: no stream, a failed read, nothing stored or an empty text.
std::optional<Variant> ReadPresent(IZLStream* stream, std::u16string_view key) {
  if (!stream) return std::nullopt;
  Variant name(key);
  Variant value;
  if (FAILED(stream->GetNamedProperty(&name, value.Out()))) return std::nullopt;
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return std::nullopt;
  if (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0) return std::nullopt;
  return value;
}

std::optional<LONG> AsNumber(std::optional<Variant> value, VARTYPE type) {
  if (!value) return std::nullopt;
  Variant number;
  if (FAILED(VariantChangeType(&number, &*value, 0, type))) return std::nullopt;
  return type == VT_I2 ? static_cast<LONG>(number.iVal) : number.lVal;
}

void ReadInto(IZLStream* stream, std::u16string_view key, LONG& member) {
  if (const auto value = ReadOutputNumber(stream, key)) member = *value;
}

std::u16string Indexed(std::u16string_view prefix, LONG n) {
  return platform::FormatWide(u"%s%d", prefix, n);
}

void ReadList(IZLStream* stream, std::u16string_view countKey, std::u16string_view prefix,
              std::vector<std::u16string>& list) {
  const LONG count = ReadOutputNumber(stream, countKey).value_or(0);
  for (LONG n = 0; n < count; ++n) {
    if (auto text = ReadOutputText(stream, Indexed(prefix, n))) list.push_back(std::move(*text));
  }
}

}  // namespace

std::optional<LONG> ReadOutputNumber(IZLStream* stream, std::u16string_view key) {
  return AsNumber(ReadPresent(stream, key), VT_I4);
}

std::optional<std::u16string> ReadOutputText(IZLStream* stream, std::u16string_view key) {
  std::optional<Variant> value = ReadPresent(stream, key);
  if (!value) return std::nullopt;
  Variant text;
  if (FAILED(VariantChangeType(&text, &*value, 0, VT_BSTR))) return std::nullopt;
  return std::u16string(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal));
}

bool StreamHasType(IZLStream* stream) {
  if (!stream) return false;
  Variant type;
  if (FAILED(stream->get_Type(type.Out()))) return false;
  if (type.vt == VT_EMPTY || type.vt == VT_NULL) return false;
  if (type.vt == VT_BSTR) return SysStringLen(type.bstrVal) != 0;
  return true;
}

void OutputSetupModel::Read(IZLStream* stream) {
  ReadInto(stream, u"GamesToShow", gamesToShow);
  ReadInto(stream, u"HoldTime", holdTime);
  ReadInto(stream, u"Grouping", grouping);
  selectFrame = ReadOutputNumber(stream, u"SelectFrame").value_or(1) != 0;
  pxgiMode = ReadOutputNumber(stream, u"PXGIMode").value_or(1) != 0;
  inGameOnly = ReadOutputNumber(stream, u"InGameOnly").value_or(0) != 0;
  ReadInto(stream, u"OrrinSign", orrinSign);
  outputType = ReadOutputNumber(stream, u"OutputType").value_or(-1);
  ReadInto(stream, u"GameNotes", gameNotes);
  ReadInto(stream, u"MatrixLines", matrixLines);
  ReadInto(stream, u"MatrixChars", matrixChars);
  ReadList(stream, u"NumCommands", u"OutputCmd_", commandNames);
  ReadInto(stream, u"Brightness", brightness);
  ReadInto(stream, u"TopLeaders", topLeaders);
  allCaps = AsNumber(ReadPresent(stream, u"AllCaps"), VT_I2).value_or(0) != 0;
  ReadList(stream, u"NumSigns", u"ExpandedSign_", signNumbers);
  ReadInto(stream, u"SeqSelFrame", seqSelFrame);

  if (!stream) return;
  Bstr streamName;
  if (SUCCEEDED(stream->get_Name(streamName.Out())) && streamName.Get())
    name.assign(streamName.Get(), SysStringLen(streamName.Get()));
  VARIANT_BOOL enable = VARIANT_FALSE;
  if (SUCCEEDED(stream->get_Enable(&enable))) enabled = enable != VARIANT_FALSE;
}
