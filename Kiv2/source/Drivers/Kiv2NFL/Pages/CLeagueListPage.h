// CLeagueListPage: the framework's list page for a driver whose database
// holds one league: its editor table on the grid, its teams in the grid's
// team lists, and its teams as the stored set of a TEAMS page. The NFL's
// conference, division and team pages are made of it with the NFL's data.
#pragma once

#include <QString>

#include <string>

#include "CDriverListPage.h"

struct LeaguePages {
  const GridEditorTable* editors = nullptr;
  std::u16string league;  // "1"
};

// The layout of the league's conferences or divisions (`table`, keyed by
// `keyField`): the ID, the names and the league, every column centred, shown
// only (the Add and Delete buttons hidden). The page gives its kind and ids.
ListPageLayout LeagueGroupLayout(std::u16string table, std::u16string keyField,
                                 const QString& idCaption, const QString& caption);

class CLeagueListPage : public CDriverListPage {
 public:
  const LeaguePages& LeagueData() const { return league_; }

 protected:
  CLeagueListPage(HMODULE module, platform::PropertyPageResources resources, ListPageLayout layout,
                  LeaguePages league);
  HRESULT QueryStoredSet(IXMLDOMDocument** document) override;

 private:
  LeaguePages league_;
};
