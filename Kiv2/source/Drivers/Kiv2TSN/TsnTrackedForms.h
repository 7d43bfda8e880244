// The tracked-form parameters of the TSN pages that record their changes in
// NEWUPDATE (News, Rosters, Schedule), as data for the framework's
// AppendTrackedChange and AppendTrackedNew.
#pragma once

#include <string>

#include "TrackedChange.h"

const TrackedForm& TsnNewsForm();
const TrackedForm& TsnRostersForm();
// The schedule's table is the competitions table of the league's sport.
TrackedForm TsnScheduleForm(const std::u16string& table);
