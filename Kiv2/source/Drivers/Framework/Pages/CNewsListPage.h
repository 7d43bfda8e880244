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

 private:
  NewsPageIds ids_;
};
