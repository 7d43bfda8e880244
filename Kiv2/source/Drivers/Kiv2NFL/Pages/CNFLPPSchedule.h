// CNFLPPSchedule: the NFL driver's "Schedule" page, the games of
// FB_COMPETITIONS for league "1" in the 81 columns of the NFL schedule.
#pragma once

#include <span>

#include "CLeagueSchedulePage.h"
#include "NFLScheduleColumns.h"
#include "platform/object.h"

class CNFLPPSchedule : public platform::ComObjectRoot<CNFLPPSchedule>, public CLeagueSchedulePage {
 public:
  CNFLPPSchedule();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
};
