#include "CNFLPPConferences.h"

#include "NFLPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{147, 126, 124, 125};

}  // namespace

ListPageLayout CNFLPPConferences::Layout() {
  ListPageLayout layout;
  layout.table = u"CONFERENCES";
  layout.keyField = u"CONFID";
  layout.pageKind = nfl_page_kind::kConferences;
  layout.columns = {{QStringLiteral("Conference ID"), u"CONFID", LVCFMT_CENTER, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_CENTER, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_CENTER, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_CENTER, 80}};
  layout.select = u"SELECT * FROM CONFERENCES";
  layout.listId = 279;
  layout.addButtonId = 281;
  layout.deleteButtonId = 282;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("Conferences");
  return layout;
}

LeaguePages CNFLPPConferences::League() { return {&NFLPageEditors(), kNFLLeagueId}; }

CNFLPPConferences::CNFLPPConferences()
    : CLeagueListPage(ThisModule(), kResources, Layout(), League()) {}
