// CTimeZoneEntry: one time zone of the zone table: its zone information and
// the text the clock query page shows for it.
#pragma once

#include <optional>
#include <string>

#include "platform/oleauto.h"
#include "platform/registry.h"

class CTimeZoneEntry {
 public:
  CTimeZoneEntry() = default;
  CTimeZoneEntry(const TIME_ZONE_INFORMATION& information, std::optional<std::u16string> display)
      : information_(information), display_(std::move(display)) {}
  virtual ~CTimeZoneEntry() = default;

  // Reads a zone key of a "Time Zones" registry key: false when its "TZI"
  // is missing or longer than a zone record; a shorter one gives a zone with
  // zeroed information and no names. Names are cut to 31 characters.
  bool Read(HKEY key);

  const TIME_ZONE_INFORMATION& Information() const noexcept { return information_; }
  std::u16string_view StandardName() const noexcept { return information_.StandardName; }
  // Null when the zone has no display text.
  const std::u16string* Display() const noexcept { return display_ ? &*display_ : nullptr; }

 private:
  TIME_ZONE_INFORMATION information_{};
  std::optional<std::u16string> display_;
};
