// CNewsListPage: the common part of the drivers' "News" pages: the headlines
// of one league in the grid, the story of the last clicked item beside them
// and the driver's "News Enabled" switch under them. The driver page binds
// its driver, reads and writes the switch and saves the items its own way.
#pragma once

#include <QString>

#include <vector>

#include "CDriverListPage.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;

// The control ids of a news page.
struct NewsPageIds {
  int league = 0;
  int list = 0;
  int story = 0;
  int add = 0;
  int remove = 0;
  int enabled = 0;
};

class CNewsListPage : public CDriverListPage {
 public:
  // The longest story the page keeps.
  static constexpr int kMaxStory = 7999;

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;
  // One story per grid row, in row order.
  std::vector<QString> StoryArray;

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

 protected:
  CNewsListPage(HMODULE module, platform::PropertyPageResources resources, ListPageLayout layout,
                NewsPageIds ids);

  QWidget* CreatePageWidget(QWidget* parent) override;
  // Binds the grid and reads the leagues and the first league's items.
  void LoadNewsList(QWidget& page);
  // Shows the driver's switch without it counting as a change.
  void ShowNewsEnabled(bool enabled);

  QString SelectedLeague() const;
  QComboBox* LeagueCombo() const;
  QPlainTextEdit* StoryEdit() const;
  QCheckBox* EnabledBox() const;
  // Shows `text` in the story edit without it counting as typing.
  void ShowStory(const QString& text);

  // Writes the selected league's items, each in a document of its own: every
  // stored item whose row changed or went ("Update"/"Delete"), then every
  // new row; then shows the list again, as new items carry their NEWSID now.
  // Without a league there is nothing to save.
  HRESULT SaveItems();
  // Appends one stored item's change to `document` (the driver's form).
  virtual HRESULT AppendStoredItem(RecordSetDocument& document, const char16_t* action,
                                   const QString& storedId, const QString& newsId,
                                   const QString& league, const QString& headline,
                                   const QString& story) = 0;
  // Appends one new item to `document`.
  virtual HRESULT AppendNewItem(RecordSetDocument& document, const QString& league,
                                const QString& headline, const QString& story) = 0;

 private:
  HRESULT SaveStoredItems(RecordSetDocument& document, const QString& league);
  HRESULT SaveNewItems(RecordSetDocument& document, const QString& league);

  NewsPageIds ids_;
};
