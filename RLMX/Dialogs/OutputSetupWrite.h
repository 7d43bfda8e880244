// The setup dialog's OK: the checks that keep it open, and the settings it
// writes to the output's stream, in the order the output may read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OutputSetupModel.h"
#include "Zls.h"
#include "platform/types.h"

struct SetupWarning {
  std::u16string text;
  // The edit that gets the focus, 0 for none.
  int focusId = 0;
};

// One named property to write.
struct SetupSettingWrite {
  enum class Kind { Int32, Int16, Text };
  std::u16string key;
  Kind kind = Kind::Int32;
  LONG number = 0;
  std::u16string text;

  bool operator==(const SetupSettingWrite&) const = default;
};

class OutputSetupWrite {
 public:
  // Whether the type may run with the selected data driver.
  static bool TypeFitsDriver(LONG type, std::u16string_view driver);
  // OK's checks in order: the type against the driver, then the hold time,
  // then the games; the first that fails.
  static std::optional<SetupWarning> Validate(const OutputSetupModel& values,
                                              std::u16string_view driver);
  // The named properties OK writes, in order (the stream's Name and Enable
  // go first, outside this list).
  static std::vector<SetupSettingWrite> Writes(const OutputSetupModel& values);
  // Writes the stream's Name and Enable, then the list.
  static void Apply(IZLStream* stream, const OutputSetupModel& values);
  // A numeric edit's text as a number; `whenEmpty` for an empty or
  // unreadable text.
  static LONG EditNumber(std::u16string_view text, LONG whenEmpty);
};

inline constexpr char16_t kTypeDriverWarning[] =
    u"The selected Output Type is not valid with the currently selected data driver.";
inline constexpr char16_t kHoldTimeWarning[] = u"Hold time must be between 1 and 99";
inline constexpr char16_t kGamesWarning[] = u"Games to show must be between 1 and 28";
// OK on an output whose stream has no transport: the settings live in the
// transport, so there is nowhere to keep them yet.
inline constexpr char16_t kNoPortWarning[] =
    u"This output has no port yet. Choose its port type with Port... before pressing OK.";
