#include "CSTATSPPNews.h"

#include <QCheckBox>

#include "CSportsDBClient.h"
#include "Kiv2STATS.h"
#include "RecordSetDocument.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"

using page_helpers::FromBstr;
using page_helpers::Resolve;
using page_helpers::SetChild;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{106, 143, 145, 144};

constexpr const char16_t* kNewsRecord =
    u"<Record Table=\"\"><NEWSID/><LGID/><HEADLINE/><STORY/></Record>";
constexpr const char16_t* kChangeRecord =
    u"<Record Table=\"NEWUPDATE\"><NEWSID/><UPDATEID/><TABLENAME>NEWS</TABLENAME><LGID/>"
    u"<FLAG>1</FLAG><TIME_STAMP/></Record>";

// The NEWSID as the row's item data (as the list pages number their rows).
LPARAM NewsKey(const QString& id) { return static_cast<LPARAM>(page_helpers::IdNumber(id)); }

HRESULT NewRecord(const char16_t* text, ComPtr<IXMLDOMNode>& record) {
  return LoadXmlRootNode(record.ReleaseAndGetAddressOf(), text);
}

}  // namespace

ListPageLayout CSTATSPPNews::Layout() {
  ListPageLayout layout;
  layout.table = u"NEWS";
  layout.keyField = u"NEWSID";
  layout.pageKind = stats_page_kind::kNews;
  layout.columns = {{QStringLiteral("News ID"), u"NEWSID", LVCFMT_CENTER, 60},
                    {QStringLiteral("Headline"), u"HEADLINE", LVCFMT_LEFT, 240}};
  layout.addText = QStringLiteral("New Headline");
  layout.addColumn = 2;
  layout.listId = IDC_NEWS_LIST;
  layout.addButtonId = IDC_NEWS_ADD;
  layout.deleteButtonId = IDC_NEWS_DELETE;
  layout.caption = QStringLiteral("STATS News");
  return layout;
}

CSTATSPPNews::CSTATSPPNews()
    : CNewsListPage(ThisModule(), kResources, Layout(),
                    {IDC_NEWS_LEAGUE, IDC_NEWS_LIST, IDC_NEWS_STORY, IDC_NEWS_ADD,
                     IDC_NEWS_DELETE, IDC_NEWS_ENABLED}) {}

BOOL CSTATSPPNews::OnInitDialog(QWidget& page) {
  LoadNewsList(page);
  initResult_ = S_OK;
  if (!Objects().empty()) {
    ComPtr<ISTATSDriver> driver;
    if (!Objects().front() ||
        FAILED(Objects().front()->QueryInterface(IID_ISTATSDriver,
                                                 driver.ReleaseAndGetVoidAddressOf())) ||
        !driver) {
      initResult_ = E_POINTER;
      return FALSE;
    }
    LONG enabled = 0;
    driver->get_NewsEnabled(&enabled);
    ShowNewsEnabled(enabled != 0);
  }
  return TRUE;
}

HRESULT CSTATSPPNews::WriteNewsRecord(IXMLDOMNode* record, const QString& newsId,
                                      const QString& leagueId, const QString& headline,
                                      const QString& story) {
  if (!record) return E_POINTER;
  HRESULT hr = SetChild(record, u"NEWSID", newsId);
  if (SUCCEEDED(hr)) hr = SetChild(record, u"LGID", leagueId);
  if (SUCCEEDED(hr)) hr = SetChild(record, u"HEADLINE", headline);
  if (SUCCEEDED(hr)) hr = SetChild(record, u"STORY", story);
  return hr;
}

HRESULT CSTATSPPNews::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // The switch first, into every driver the page serves.
  const LONG enabled = EnabledBox() && EnabledBox()->isChecked() ? 1 : 0;
  for (const auto& object : Objects()) {
    ComPtr<ISTATSDriver> driver;
    if (!object ||
        FAILED(object->QueryInterface(IID_ISTATSDriver, driver.ReleaseAndGetVoidAddressOf())) ||
        !driver)
      return E_POINTER;
    const HRESULT hr = driver->put_NewsEnabled(enabled);
    if (FAILED(hr)) return hr;
  }
  // Nothing to save without a league (no item can have been edited then).
  if (LeagueIndex < 0) return S_OK;
  const QString league = SelectedLeague();
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  hr = SaveStoredItems(document, league);
  if (FAILED(hr)) return hr;
  hr = SaveNewItems(document, league);
  if (FAILED(hr)) return hr;
  // New items carry their generated NEWSID from now on.
  FillList();
  OnListClick(Grid().CurrentRow());
  if (Grid().CurrentRow() < 0) ShowStory(QString());
  PostDataSaved();
  return S_OK;
}

HRESULT CSTATSPPNews::SaveStoredItems(RecordSetDocument& document, const QString& league) {
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = CSportsDBClient::Instance().SelectNewsOfLeague(league.toStdU16String().c_str(),
                                                              stored.ReleaseAndGetAddressOf());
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
    const int row = grid.FindItemByData(NewsKey(storedId), -1);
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
    ComPtr<IXMLDOMNode> item;
    hr = NewRecord(kNewsRecord, item);
    if (SUCCEEDED(hr)) hr = WriteNewsRecord(item.Get(), storedId, league, headline, story);
    if (SUCCEEDED(hr)) hr = SetXmlAttributeText(u"Table", item.Get(), u"NEWS");
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(item.Get(), {});
    ComPtr<IXMLDOMNode> resolve;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"NEWSID", u"LGID"}, resolve);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr)) hr = NewRecord(kChangeRecord, change);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"NEWSID", newsId);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LGID", league);
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"NEWSID", u"UPDATEID"});
    hr = document.AppendChange(hr, u"NEWS", action, {item.Get(), resolve.Get(), change.Get()},
                               u"Resolve");
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CSTATSPPNews::SaveNewItems(RecordSetDocument& document, const QString& league) {
  CPageGridCtrl& grid = Grid();
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    QString newsId;
    QString headline;
    QString story;
    HRESULT hr = GetRowFields(row, newsId, headline, story);
    if (FAILED(hr)) return hr;
    if (!newsId.isEmpty()) continue;
    ComPtr<IXMLDOMNode> item;
    hr = NewRecord(kNewsRecord, item);
    if (SUCCEEDED(hr)) hr = WriteNewsRecord(item.Get(), newsId, league, headline, story);
    if (SUCCEEDED(hr)) hr = SetXmlAttributeText(u"Table", item.Get(), u"NEWS");
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(item.Get(), {u"NEWSID", u"LGID"});
    ComPtr<IXMLDOMNode> changeId;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"LGID", u"NEWSID"}, changeId);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr)) hr = NewRecord(kChangeRecord, change);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LGID", league);
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"NEWSID", u"LGID", u"UPDATEID"});
    ComPtr<IXMLDOMNode> itemId;
    if (SUCCEEDED(hr)) hr = Resolve(u"NEWSID", u"NEWS", {u"LGID", u"HEADLINE", u"STORY"}, itemId);
    hr = document.AppendChange(hr, u"NEWS", u"Resolve",
                               {item.Get(), changeId.Get(), change.Get(), itemId.Get()}, u"Update");
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
