// The test executable's own list pages on the driver framework: Conferences
// as the STATS page shows them (and a variant with a field its table
// lacks), and Teams with hidden fields and a "true"/"false" column.
#pragma once

#include <QString>

#include "CDriverListPage.h"
#include "platform/object.h"

// The page's resources in pages_test.rc.
constexpr unsigned IDD_TEST_PAGE = 300;
constexpr int IDC_TEST_LIST = 1000;
constexpr int IDC_TEST_ADD = 1001;
constexpr int IDC_TEST_DELETE = 1002;

enum class TestPageKind { Conferences, ConferencesWithMissingField, ConferencesByText, Teams };

inline ListPageLayout TestLayout(TestPageKind kind) {
  ListPageLayout layout;
  layout.listId = IDC_TEST_LIST;
  layout.addButtonId = IDC_TEST_ADD;
  layout.deleteButtonId = IDC_TEST_DELETE;
  if (kind == TestPageKind::Teams) {
    layout.table = u"TEAMS";
    layout.keyField = u"TMID";
    layout.pageKind = stats_page_kind::kTeams;
    layout.checkBoxes = true;
    layout.columns = {{QStringLiteral("Team ID"), u"TMID", 2, 60},
                      {QStringLiteral("Code"), u"CODE", 2, 50},
                      {QStringLiteral("Location"), u"LOC", 2, 100},
                      {QStringLiteral("Short Name"), u"SHORTNAME", 2, 80},
                      {QStringLiteral("Long Name"), u"LONGNAME", 2, 100},
                      {QStringLiteral("Nickname"), u"NICKNAME", 2, 80},
                      {QStringLiteral("Conf"), u"CONFID", 2, 50},
                      {QStringLiteral("Div"), u"DIVID", 2, 50},
                      {QStringLiteral("Disabled"), u"DISABLED", 2, 60}};
    layout.addText = QStringLiteral("New Team");
    layout.addColumn = 3;
    layout.caption = QStringLiteral("Teams");
    return layout;
  }
  layout.table = u"CONFERENCES";
  layout.keyField = u"CONFID";
  layout.pageKind = stats_page_kind::kConferences;
  layout.columns = {{QStringLiteral("Conference ID"), u"CONFID", 2, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", 2, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", 2, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", 2, 170},
                    {QStringLiteral("League ID"), u"LGID", 2, 80}};
  if (kind == TestPageKind::ConferencesWithMissingField)
    layout.columns.push_back({QStringLiteral("Nope"), u"NOPE", 2, 40});
  if (kind == TestPageKind::ConferencesByText) {
    // Deleted records carry their key only; new ones come from a text.
    layout.deleteFields = {u"CONFID", u"LGID"};
    layout.newRecordTemplate = u"<Record Table=\"\"><LGID/><CONFID/><DISP_NAME/><SHORTNAME/></Record>";
  }
  // The league of a new conference comes with Add, as the league
  // selection of a real page would give it.
  layout.addText = QStringLiteral("7");
  layout.addColumn = 5;
  layout.caption = QStringLiteral("Conferences");
  return layout;
}

template <TestPageKind Kind>
class TestListPage : public platform::ComObjectRoot<TestListPage<Kind>>, public CDriverListPage {
  using Root = platform::ComObjectRoot<TestListPage<Kind>>;

 public:
  TestListPage()
      : CDriverListPage(ThisModule(), {IDD_TEST_PAGE, 301, 302, 0}, TestLayout(Kind)) {}
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Root::template Interface<IPropertyPage2>(), Root::template Interface<IPropertyPage>()};
    return map;
  }
  using CDriverListPage::ConfirmSaveOnChange;
  using CDriverListPage::IsDirty;

 protected:
  // Teams show DISABLED "0"/"1" as "false"/"true".
  QString ShownText(int column, const QString& stored) const override {
    if (Kind == TestPageKind::Teams && column == 9)
      return stored == QStringLiteral("1") ? QStringLiteral("true") : QStringLiteral("false");
    return stored;
  }
};

using ConferencesPage = TestListPage<TestPageKind::Conferences>;
using ConferencesNopePage = TestListPage<TestPageKind::ConferencesWithMissingField>;
using ConferencesByTextPage = TestListPage<TestPageKind::ConferencesByText>;
using TeamsPage = TestListPage<TestPageKind::Teams>;
