/*
 * Shows one league's news in a grid with the selected item's story beside it, and writes the
 * operator's changes back. LeagueIndex picks the league, FillList reads its items, and headlines
 * and ids go to the grid while stories go to StoryArray. That array runs parallel to the grid
 * rows, so code that adds or removes a row must do the same to it. Story edits are copied into the
 * array as they happen, and saving reads the array instead of the edit. Saving compares the grid
 * with a fresh read of the stored items, sends the differences through the derived class's Append
 * methods, then fills the list again.
 */
#include "CNewsListPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QTextCursor>
#include <QVBoxLayout>

#include <utility>

#include "CSportsDBClient.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "RecordSetDocument.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"

using page_helpers::FromBstr;
using platform::Bstr;
using platform::ComPtr;

namespace {

// The NEWSID as the row's item data (as the list pages number their rows).
LPARAM NewsKey(const QString& id) { return static_cast<LPARAM>(page_helpers::IdNumber(id)); }

}  // namespace

CNewsListPage::CNewsListPage(HMODULE module, platform::PropertyPageResources resources,
                             ListPageLayout layout, NewsPageIds ids)
    : CDriverListPage(module, resources, std::move(layout)), ids_(ids) {}

QWidget* CNewsListPage::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, ids_.league, 30, [this] { OnLeagueChanged(); });
  top->addStretch();
  layout->addLayout(top);
  auto* middle = new QHBoxLayout;
  auto* list = new QTableView(page);
  platform::SetControlId(list, ids_.list);
  middle->addWidget(list, 1);
  auto* story = new QPlainTextEdit(page);
  platform::SetControlId(story, ids_.story);
  middle->addWidget(story, 1);
  layout->addLayout(middle, 1);
  auto* bottom = new QHBoxLayout;
  auto* enabled = new QCheckBox(QStringLiteral("News Enabled"), page);
  platform::SetControlId(enabled, ids_.enabled);
  bottom->addWidget(enabled);
  bottom->addStretch();
  auto* add = new QPushButton(QStringLiteral("Add"), page);
  platform::SetControlId(add, ids_.add);
  bottom->addWidget(add);
  auto* remove = new QPushButton(QStringLiteral("Delete"), page);
  platform::SetControlId(remove, ids_.remove);
  bottom->addWidget(remove);
  layout->addLayout(bottom);

  QObject::connect(list, &QAbstractItemView::pressed, list,
                   [this](const QModelIndex& index) { OnListClick(index.row()); });
  // characterCount() includes the document's closing paragraph mark, hence the minus one: 7999
  // typed characters count as 8000 and pass, one more is cut off.
  QObject::connect(story, &QPlainTextEdit::textChanged, story, [this, story] {
    // Typing or pasting stops at the limit.
    if (story->document()->characterCount() - 1 > kMaxStory) {
      // Without the blocker setPlainText would enter this handler again. It also puts the cursor
      // at the start, so the cursor is moved back to the end for further typing.
      const QSignalBlocker blocker(story);
      story->setPlainText(story->toPlainText().left(kMaxStory));
      story->moveCursor(QTextCursor::End);
    }
    OnStoryChanged();
  });
  // clicked comes from the operator and not from setChecked, so showing the driver's value does
  // not mark the page dirty.
  QObject::connect(enabled, &QCheckBox::clicked, enabled, [this] { MarkDirty(); });
  QObject::connect(add, &QPushButton::clicked, add, [this] { OnAdd(); });
  QObject::connect(remove, &QPushButton::clicked, remove, [this] { OnDelete(); });
  return page;
}

// This and the next two lookups search by control id at each call and give null while there is no
// page widget.
QComboBox* CNewsListPage::LeagueCombo() const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), ids_.league) : nullptr;
}
QPlainTextEdit* CNewsListPage::StoryEdit() const {
  return PageWidget() ? platform::FindControl<QPlainTextEdit>(PageWidget(), ids_.story) : nullptr;
}
QCheckBox* CNewsListPage::EnabledBox() const {
  return PageWidget() ? platform::FindControl<QCheckBox>(PageWidget(), ids_.enabled) : nullptr;
}
QString CNewsListPage::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

void CNewsListPage::ShowStory(const QString& text) {
  QPlainTextEdit* story = StoryEdit();
  if (!story) return;
  // An unblocked textChanged would run OnStoryChanged, which marks the page dirty and writes the
  // shown text into the current row's story. Emptying the edit would then erase that story.
  const QSignalBlocker blocker(story);
  story->setPlainText(text.left(kMaxStory));
}

void CNewsListPage::LoadNewsList(QWidget& page) {
  // The grid is bound on the first load only; later loads reuse the binding.
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, ids_.list));
  // The order matters: the index is reset before the league selector is filled, and FillList comes
  // last because it needs both the columns and a league index.
  LeagueIndex = -1;
  SetupColumns();
  FillLeagueCombo();
  FillList();
}

void CNewsListPage::ShowNewsEnabled(bool enabled) {
  if (QCheckBox* box = EnabledBox()) {
    const QSignalBlocker blocker(box);
    box->setChecked(enabled);
  }
}

HRESULT CNewsListPage::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.m_nPageKind = stats_page_kind::kNews;
  grid.SetRowHeader(true);
  // Clearing first lets the setup run again at each load without doubling the columns.
  grid.DeleteAllColumns();
  // Column 0 is the row header. NEWSID in column 1 and the headline in column 2 are positions that
  // FillList and GetRowFields rely on.
  grid.InsertColumn(0, QString(), LVCFMT_CENTER, 15);
  grid.InsertColumn(1, QStringLiteral("News ID"), LVCFMT_CENTER, 60);
  grid.InsertColumn(2, QStringLiteral("Headline"), LVCFMT_LEFT, 240);
  return S_OK;
}

HRESULT CNewsListPage::FillLeagueCombo() {
  return FillLeagueSelector(LeagueCombo(), {}, LeagueIdArray, nullptr, LeagueIndex);
}

// Empties the grid and StoryArray together before anything can fail, so an early return leaves no
// stories of the former league behind. Without a league the result is E_FAIL; a query that
// succeeds without giving a document yields S_FALSE.
HRESULT CNewsListPage::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  StoryArray.clear();
  if (LeagueIndex < 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> news;
  // The temporary string lives until the end of the whole statement, so its c_str() stays valid
  // during the call.
  HRESULT hr = CSportsDBClient::Instance().SelectNewsOfLeague(
      SelectedLeague().toStdU16String().c_str(), news.ReleaseAndGetAddressOf());
  if (hr != S_OK || !news) return FAILED(hr) ? hr : S_FALSE;
  ComPtr<IXMLDOMNodeList> records;
  hr = news->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    Bstr id;
    // A record without NEWSID is skipped before a row or a story is added, which keeps the two in
    // step.
    if (FAILED(GetXmlChildText(u"NEWSID", record.Get(), id.Out()))) continue;
    const int row = grid.InsertItem(grid.GetItemCount(), QString());
    if (row < 0) return E_FAIL;
    const QString newsId = FromBstr(id);
    grid.SetItemText(row, 1, newsId);
    // The stored value is what GetRowFields prefers over the displayed text when the row is saved.
    grid.SetCellStoredValue(row, 1, newsId);
    grid.SetItemData(row, NewsKey(newsId));
    Bstr headline;
    if (SUCCEEDED(GetXmlChildText(u"HEADLINE", record.Get(), headline.Out()))) {
      grid.SetItemText(row, 2, FromBstr(headline));
      grid.SetCellStoredValue(row, 2, FromBstr(headline));
    }
    Bstr story;
    // A missing STORY still adds an empty entry; leaving it out would shift the stories of all
    // later rows by one.
    StoryArray.push_back(SUCCEEDED(GetXmlChildText(u"STORY", record.Get(), story.Out()))
                             ? FromBstr(story)
                             : QString());
  }
  // A current row left from a longer list is dropped: row 5 in a list that now has three rows
  // becomes -1.
  if (grid.CurrentRow() >= grid.GetItemCount()) grid.SetCurrentRow(-1);
  return S_OK;
}

LRESULT CNewsListPage::OnAdd() {
  // The story is added before the base class handles the command, so it is already there when the
  // base call works on the grid. It goes to the end, which fits a new row only if that row comes
  // last.
  StoryArray.push_back(QStringLiteral("New Story"));
  return CDriverListPage::OnAdd();
}

// Removes the selected rows from the page only. The stored items go when SaveStoredItems finds no
// row for them and sends "Delete".
LRESULT CNewsListPage::OnDelete() {
  CPageGridCtrl& grid = Grid();
  std::vector<int> rows;
  grid.GetSelectedItems(rows);
  // Going backwards keeps smaller indices valid when the rows are listed in ascending order: of
  // rows 1 and 3, removing 1 first would turn 3 into 2.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it < 0 || *it >= grid.GetItemCount()) continue;
    grid.DeleteItem(*it);
    if (static_cast<size_t>(*it) < StoryArray.size()) StoryArray.erase(StoryArray.begin() + *it);
  }
  if (grid.CurrentRow() >= grid.GetItemCount()) grid.SetCurrentRow(-1);
  ShowStory(QString());
  MarkDirty();
  return 0;
}

// A row outside the grid or without a story leaves the edit as it is, so callers may pass a
// current row of -1.
void CNewsListPage::OnListClick(int row) {
  if (row < 0 || row >= Grid().GetItemCount() || static_cast<size_t>(row) >= StoryArray.size())
    return;
  ShowStory(StoryArray[static_cast<size_t>(row)]);
}

void CNewsListPage::OnStoryChanged() {
  MarkDirty();
  QPlainTextEdit* story = StoryEdit();
  if (!story) return;
  // Without a current row with a story the text has no item to go to.
  const int row = Grid().CurrentRow();
  if (row < 0 || row >= Grid().GetItemCount() || static_cast<size_t>(row) >= StoryArray.size())
    return;
  // The text goes to the array at each change, so a save or a click on another row finds it there.
  StoryArray[static_cast<size_t>(row)] = story->toPlainText().left(kMaxStory);
}

HRESULT CNewsListPage::OnLeagueChanged() {
  // Asked while LeagueIndex still names the former league, because SaveItems takes its league from
  // there. On failure the method stops before it touches the list or the story.
  const HRESULT hr = ConfirmSaveOnChange(Layout().caption, LeagueCombo(), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = LeagueCombo();
  LeagueIndex = combo ? combo->currentIndex() : -1;
  ShowStory(QString());
  FillList();
  // The grid may still have a current row after the refill; its story is shown to match the new
  // list.
  OnListClick(Grid().CurrentRow());
  return hr;
}

// For the id and the headline the stored value wins, and the displayed text serves where there is
// none. A row with neither in column 1 gives an empty newsId, which SaveNewItems takes as the mark
// of a new item.
HRESULT CNewsListPage::GetRowFields(int row, QString& newsId, QString& headline, QString& story) {
  CPageGridCtrl& grid = Grid();
  if (row < 0 || row >= grid.GetItemCount()) return E_INVALIDARG;
  newsId = grid.GetCellStoredValue(row, 1).value_or(grid.GetCellText(row, 1));
  headline = grid.GetCellStoredValue(row, 2).value_or(grid.GetCellText(row, 2));
  story = static_cast<size_t>(row) < StoryArray.size() ? StoryArray[static_cast<size_t>(row)]
                                                       : QString();
  return S_OK;
}

HRESULT CNewsListPage::SaveItems() {
  // Nothing to save without a league (no item can have been edited then).
  if (LeagueIndex < 0) return S_OK;
  const QString league = SelectedLeague();
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  // Stored items must go first. This step reads the league's items again, and a new item sent
  // earlier could come back with a NEWSID that no row carries yet, and so be deleted. A failure in
  // either step returns before the refill, which leaves the operator's edits in the grid.
  hr = SaveStoredItems(document, league);
  if (FAILED(hr)) return hr;
  hr = SaveNewItems(document, league);
  if (FAILED(hr)) return hr;
  // New items carry their generated NEWSID from now on.
  FillList();
  OnListClick(Grid().CurrentRow());
  // OnListClick ignores a row of -1, so without a current row the old story would otherwise stay
  // in the edit.
  if (Grid().CurrentRow() < 0) ShowStory(QString());
  PostDataSaved();
  return S_OK;
}

// Goes through the stored records and looks for each one's row. With items 5, 6 and 7 stored, and
// a grid holding 5 with a new headline and 7 unchanged, it sends "Update" for 5 and "Delete" for 6
// and skips 7.
HRESULT CNewsListPage::SaveStoredItems(RecordSetDocument& document, const QString& league) {
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = CSportsDBClient::Instance().SelectNewsOfLeague(league.toStdU16String().c_str(),
                                                              stored.ReleaseAndGetAddressOf());
  // A success code without a document becomes E_FAIL here, since SaveItems tests with FAILED and
  // would take S_FALSE as leave to go on.
  if (hr != S_OK || !stored) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = stored->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  LONG count = 0;
  records->get_length(&count);
  CPageGridCtrl& grid = Grid();
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    Bstr id;
    Bstr storedHeadline;
    Bstr storedStory;
    hr = GetXmlChildText(u"NEWSID", record.Get(), id.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"HEADLINE", record.Get(), storedHeadline.Out());
    if (SUCCEEDED(hr)) hr = GetXmlChildText(u"STORY", record.Get(), storedStory.Out());
    if (FAILED(hr)) return hr;
    const QString storedId = FromBstr(id);
    // The search goes by the number made from the NEWSID. Should two ids give the same number, the
    // text comparison below tells whether the row is really this item.
    const int row = grid.FindItemByData(NewsKey(storedId), -1);
    // With no row found these values stay: "Delete" is sent with the item's own id and an empty
    // headline and story.
    QString newsId = storedId;
    QString headline;
    QString story;
    if (row >= 0) {
      hr = GetRowFields(row, newsId, headline, story);
      if (FAILED(hr)) return hr;
      // The row shows another item: this one is left alone.
      if (newsId.compare(storedId, Qt::CaseInsensitive) != 0) continue;
    }
    const char16_t* action = u"Update";
    if (row < 0) {
      action = u"Delete";
    } else if (headline == FromBstr(storedHeadline) && story == FromBstr(storedStory)) {
      continue;
    }
    hr = AppendStoredItem(document, action, storedId, newsId, league, headline, story);
    if (FAILED(hr)) return hr;
    // Sent item by item, so a failure ends the save with the earlier items already passed on.
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CNewsListPage::SaveNewItems(RecordSetDocument& document, const QString& league) {
  CPageGridCtrl& grid = Grid();
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    QString newsId;
    QString headline;
    QString story;
    HRESULT hr = GetRowFields(row, newsId, headline, story);
    if (FAILED(hr)) return hr;
    // Rows with an id were dealt with by SaveStoredItems. A new row keeps its empty id during this
    // loop and gets its NEWSID from the refill in SaveItems.
    if (!newsId.isEmpty()) continue;
    hr = AppendNewItem(document, league, headline, story);
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
