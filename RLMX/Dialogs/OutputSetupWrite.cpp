/*
 * Checks the setup dialog's values and turns them into named properties on the output's stream.
 * Validate stops at the first value that fails; Writes builds the property list without touching
 * the stream; Apply walks that list and puts each entry as a variant of its kind. Nothing is kept
 * between calls, and Apply does not run Validate, so it writes whatever it is given.
 */
#include "OutputSetupWrite.h"

#include "OutputConstants.h"
#include "OutputSetupRules.h"
#include "platform/bstr.h"
#include "platform/format.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::Variant;

namespace {

// The MLB driver's type name.
constexpr std::u16string_view kMlbDriver = u"MLB";

SetupSettingWrite Number(std::u16string key, LONG value) {
  return SetupSettingWrite{std::move(key), SetupSettingWrite::Kind::Int32, value, {}};
}

}  // namespace

// The comparison is exact and case-sensitive. A type without a case is accepted with any driver,
// so a new type tied to one driver needs its own case here.
bool OutputSetupWrite::TypeFitsDriver(LONG type, std::u16string_view driver) {
  switch (type) {
    case OUTPUT_SCORES_MDP_MLB:
    case OUTPUT_SCORES_MDP_ORVELS:
      return driver != u"NFL";
    case OUTPUT_SCORES_MDP_TOLVANE:
      return driver == u"NFL";
    case OUTPUT_FANTASY_BASEBALL_ERTD:
    case OUTPUT_MLB_XML_TEXT_FILE:
      return driver == kMlbDriver;
    default:
      return true;
  }
}

std::optional<SetupWarning> OutputSetupWrite::Validate(const OutputSetupModel& values,
                                                       std::u16string_view driver) {
  if (!TypeFitsDriver(values.outputType, driver)) return SetupWarning{kTypeDriverWarning, 0};
  // Both ends pass: 1 and 99 are accepted, 0 and 100 are not.
  if (values.holdTime < 1 || values.holdTime > 99)
    return SetupWarning{kHoldTimeWarning, setup_ids::kHoldEdit};
  if (values.gamesToShow < 1 || values.gamesToShow > 28)
    return SetupWarning{kGamesWarning, setup_ids::kGamesEdit};
  return std::nullopt;
}

std::vector<SetupSettingWrite> OutputSetupWrite::Writes(const OutputSetupModel& v) {
  std::vector<SetupSettingWrite> writes = {
      Number(u"GamesToShow", v.gamesToShow), Number(u"HoldTime", v.holdTime),
      Number(u"Grouping", v.grouping),       Number(u"SelectFrame", v.selectFrame ? 1 : 0),
      Number(u"PXGIMode", v.pxgiMode ? 1 : 0), Number(u"InGameOnly", v.inGameOnly ? 1 : 0),
      Number(u"OrrinSign", v.orrinSign),     Number(u"OutputType", v.outputType),
      Number(u"GameNotes", v.gameNotes),     Number(u"MatrixLines", v.matrixLines),
      Number(u"MatrixChars", v.matrixChars), Number(u"SeqSelFrame", v.seqSelFrame)};
  LONG n = 0;
  // Commands are numbered from 0 in list order and n ends as their count: two names give
  // OutputCmd_0, OutputCmd_1 and NumCommands 2. With no commands just NumCommands 0 is written.
  for (const std::u16string& command : v.commandNames) {
    writes.push_back(SetupSettingWrite{platform::FormatWide(u"%s%d", u"OutputCmd_", n++),
                                       SetupSettingWrite::Kind::Text, 0, command});
  }
  writes.push_back(Number(u"NumCommands", n));
  writes.push_back(Number(u"Brightness", v.brightness));
  writes.push_back(Number(u"TopLeaders", v.topLeaders));
  // Unlike the flags above, which go as a 32-bit 1 or 0, this one goes as a 16-bit -1 or 0, the
  // values of VARIANT_TRUE and VARIANT_FALSE.
  writes.push_back(SetupSettingWrite{u"AllCaps", SetupSettingWrite::Kind::Int16,
                                     v.allCaps ? -1 : 0, {}});
  // Other types get neither NumSigns nor the ExpandedSign_ keys. Here the count goes before its
  // entries, while NumCommands follows its own.
  if (v.outputType == OUTPUT_EXPANDED_SCORES_ERTD) {
    writes.push_back(Number(u"NumSigns", static_cast<LONG>(v.signNumbers.size())));
    LONG sign = 0;
    for (const std::u16string& number : v.signNumbers) {
      writes.push_back(SetupSettingWrite{platform::FormatWide(u"%s%d", u"ExpandedSign_", sign++),
                                         SetupSettingWrite::Kind::Text, 0, number});
    }
  }
  return writes;
}

void OutputSetupWrite::Apply(IZLStream* stream, const OutputSetupModel& values) {
  if (!stream) return;
  // The writes' results are not checked: a store that refuses one still
  // takes the others, and the output falls back on its defaults.
  stream->put_Name(Bstr(values.name).Get());
  stream->put_Enable(values.enabled ? VARIANT_TRUE : VARIANT_FALSE);
  for (const SetupSettingWrite& write : Writes(values)) {
    Variant key(write.key);
    Variant value;
    switch (write.kind) {
      case SetupSettingWrite::Kind::Int32:
        value = Variant(static_cast<INT>(write.number));
        break;
      case SetupSettingWrite::Kind::Int16:
        value = Variant(static_cast<SHORT>(write.number));
        break;
      case SetupSettingWrite::Kind::Text:
        value = Variant(std::u16string_view(write.text));
        break;
    }
    stream->PutNamedProperty(&key, value);
  }
}

LONG OutputSetupWrite::EditNumber(std::u16string_view text, LONG whenEmpty) {
  if (text.empty()) return whenEmpty;
  LONG value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return whenEmpty;
    // Tested before the next digit goes in, so value is at most 100000000 when multiplied and the
    // result at most 1000000009, which a 32-bit LONG holds. "1000000010" reaches 100000001 after
    // nine digits and gives whenEmpty.
    if (value > 100000000) return whenEmpty;
    value = value * 10 + (c - u'0');
  }
  return value;
}
