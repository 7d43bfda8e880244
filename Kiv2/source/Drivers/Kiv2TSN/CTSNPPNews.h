// CTSNPPNews: the TSN driver's "News" page: the headlines of one league in
// the grid, the story of the last clicked item beside them, and the driver's
// "News Enabled" switch. Apply writes the switch into every driver, then each
// changed, deleted or new item in the tracked form (the item with its change
// record for NEWUPDATE), one document each; the list is read again after a
// save, so a new item carries its generated NEWSID and is never inserted
// twice.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CDriverListPage.h"
#include "platform/comptr.h"
#include "platform/object.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;

constexpr int IDC_TSN_NEWS_LEAGUE = 252;
constexpr int IDC_TSN_NEWS_LIST = 253;
constexpr int IDC_TSN_NEWS_STORY = 278;
constexpr int IDC_TSN_NEWS_ADD = 276;
constexpr int IDC_TSN_NEWS_DELETE = 275;
constexpr int IDC_TSN_NEWS_ENABLED = 277;

class CTSNPPNews : public platform::ComObjectRoot<CTSNPPNews>, public CDriverListPage {
 public:
  // The longest story the page keeps.
  static constexpr int kMaxStory = 7999;

  CTSNPPNews();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;
  // One story per grid row, in row order.
  std::vector<QString> StoryArray;

  BOOL OnInitDialog(QWidget& page) override;
  // What the last initialisation answered (E_POINTER: an object that is no
  // TSN driver).
  HRESULT InitResult() const { return initResult_; }
  HRESULT SetupColumns() override;
  HRESULT FillLeagueCombo();
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  LRESULT OnDelete();
  void OnListClick(int row);
  void OnStoryChanged();
  HRESULT OnLeagueChanged();
  // NEWSID (cell 1), HEADLINE (cell 2) in stored form, and the row's story.
  HRESULT GetRowFields(int row, QString& newsId, QString& headline, QString& story);
  // The item record of the tracked form: NEWSID, LGID, HEADLINE and STORY.
  static HRESULT MakeNewsRecord(const QString& newsId, const QString& leagueId,
                                const QString& headline, const QString& story,
                                platform::ComPtr<IXMLDOMNode>& record);

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  QString SelectedLeague() const;
  QComboBox* LeagueCombo() const;
  QPlainTextEdit* StoryEdit() const;
  QCheckBox* EnabledBox() const;
  // Shows `text` in the story edit without it counting as typing.
  void ShowStory(const QString& text);
  HRESULT SaveStoredItems(RecordSetDocument& document, const QString& league);
  HRESULT SaveNewItems(RecordSetDocument& document, const QString& league);

  HRESULT initResult_ = S_OK;
};
