#include "CNFLPPDivisions.h"

#include "NFLPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{148, 129, 127, 128};

}  // namespace

ListPageLayout CNFLPPDivisions::Layout() {
  ListPageLayout layout;
  layout.table = u"DIVISIONS";
  layout.keyField = u"DIVID";
  layout.pageKind = nfl_page_kind::kDivisions;
  layout.columns = {{QStringLiteral("Division ID"), u"DIVID", LVCFMT_CENTER, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_CENTER, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_CENTER, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_CENTER, 80}};
  layout.select = u"SELECT * FROM DIVISIONS";
  layout.listId = 280;
  layout.addButtonId = 283;
  layout.deleteButtonId = 284;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("Divisions");
  return layout;
}

LeaguePages CNFLPPDivisions::League() { return {&NFLPageEditors(), kNFLLeagueId}; }

CNFLPPDivisions::CNFLPPDivisions()
    : CLeagueListPage(ThisModule(), kResources, Layout(), League()) {}
