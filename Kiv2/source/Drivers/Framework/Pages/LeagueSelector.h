// The league selection of the driver list pages that show one league at a
// time (News, Teams, Rosters, Schedule): the stored leagues as
// "CODE -- NAME", with the ids (and sports) beside the items.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "platform/types.h"

class QComboBox;
class QHBoxLayout;
class QWidget;

struct LeagueSelectorFields {
  bool nameRequired = true;    // a league without NAME ends the fill
  bool sportRequired = false;  // and SPORT is read (and required)
  bool codeRequired = true;    // a league without CODE is left out
};

// Empties the combo and `ids` (and `sports`), then adds every league of
// LEAGUES in order (those without CODE only when
// `fields.codeRequired` is off); a missing field ends the fill
// with E_FAIL, the items added so far kept. Item 0 is selected; `index`
// becomes 0 when there is an item, -1 otherwise. The combo's signals are
// blocked while it is filled.
HRESULT FillLeagueSelector(QComboBox* combo, LeagueSelectorFields fields, std::vector<QString>& ids,
                           std::vector<QString>* sports, int& index);

// The selected league's id; empty without a selection.
QString SelectedLeagueId(const std::vector<QString>& ids, int index);

// Appends the "League:" label and the league combo (control `comboId`, room
// for `characters` characters) to `row`; `changed` runs when the selection
// changes.
QComboBox* AddLeagueSelector(QWidget* page, QHBoxLayout* row, int comboId, int characters,
                             std::function<void()> changed);
