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
  return SaveItems();
}

HRESULT CSTATSPPNews::AppendStoredItem(RecordSetDocument& document, const char16_t* action,
                                       const QString& storedId, const QString& newsId,
                                       const QString& league, const QString& headline,
                                       const QString& story) {
  ComPtr<IXMLDOMNode> item;
  HRESULT hr = NewRecord(kNewsRecord, item);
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
  return hr;
}

HRESULT CSTATSPPNews::AppendNewItem(RecordSetDocument& document, const QString& league,
                                    const QString& headline, const QString& story) {
  const QString newsId;
  ComPtr<IXMLDOMNode> item;
  HRESULT hr = NewRecord(kNewsRecord, item);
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
  return hr;
}
