/*
 * Connects the shared news list page to the TSN driver: it loads and saves the driver's news
 * switch and builds the records in which items are saved. The base class handles the list and
 * calls `AppendStoredItem` or `AppendNewItem` for the items to write; both build the item with
 * `MakeNewsRecord` and hand it to the tracked-change helpers. `ApplyPage` deals with the drivers
 * first and reaches `SaveItems` only when they have all accepted the switch.
 */
#include "CTSNPPNews.h"

#include <QCheckBox>

#include "CSportsDBClient.h"
#include "Kiv2TSN.h"
#include "TsnPageDriver.h"
#include "TsnPageEditors.h"
#include "TsnTrackedForms.h"
#include "RecordSetDocument.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"

using page_helpers::FromBstr;
using page_helpers::SetChild;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{106, 143, 145, 144};

constexpr const char16_t* kNewsRecord =
    u"<Record Table=\"\"><NEWSID/><LGID/><HEADLINE/><STORY/></Record>";


}  // namespace

ListPageLayout CTSNPPNews::Layout() {
  ListPageLayout layout;
  layout.table = u"NEWS";
  layout.keyField = u"NEWSID";
  layout.pageKind = stats_page_kind::kNews;
  layout.columns = {{QStringLiteral("News ID"), u"NEWSID", LVCFMT_CENTER, 60},
                    {QStringLiteral("Headline"), u"HEADLINE", LVCFMT_LEFT, 240}};
  layout.addText = QStringLiteral("New Headline");
  layout.addColumn = 2;
  layout.listId = IDC_TSN_NEWS_LIST;
  layout.addButtonId = IDC_TSN_NEWS_ADD;
  layout.deleteButtonId = IDC_TSN_NEWS_DELETE;
  layout.caption = QStringLiteral("TSN News");
  return layout;
}

CTSNPPNews::CTSNPPNews()
    : CNewsListPage(ThisModule(), kResources, Layout(),
                    {IDC_TSN_NEWS_LEAGUE, IDC_TSN_NEWS_LIST, IDC_TSN_NEWS_STORY, IDC_TSN_NEWS_ADD,
                     IDC_TSN_NEWS_DELETE, IDC_TSN_NEWS_ENABLED}) {
  Grid().SetEditorTable(TsnPageEditors());
}

// The list is loaded before the driver is looked up, so a wrong object makes the result FALSE but
// does not prevent the load. Without objects the result is S_OK and the switch is not set here.
BOOL CTSNPPNews::OnInitDialog(QWidget& page) {
  LoadNewsList(page);
  initResult_ = S_OK;
  if (!Objects().empty()) {
    ComPtr<ITSNDriver> driver;
    initResult_ = BoundTsnDriver(Objects(), driver.ReleaseAndGetAddressOf());
    if (FAILED(initResult_)) return FALSE;
    LONG enabled = 0;
    driver->get_NewsEnabled(&enabled);
    ShowNewsEnabled(enabled != 0);
  }
  return TRUE;
}

// Fills a parsed copy of `kNewsRecord`, whose empty elements fix the fields and their order. The
// first failing step ends the chain and its code is returned, so `record` may then be only partly
// filled and must not be used.
HRESULT CTSNPPNews::MakeNewsRecord(const QString& newsId, const QString& leagueId,
                                   const QString& headline, const QString& story,
                                   ComPtr<IXMLDOMNode>& record) {
  HRESULT hr = LoadXmlRootNode(record.ReleaseAndGetAddressOf(), kNewsRecord);
  if (FAILED(hr)) return hr;
  if (!record) return E_FAIL;
  hr = SetChild(record.Get(), u"NEWSID", newsId);
  if (SUCCEEDED(hr)) hr = SetChild(record.Get(), u"LGID", leagueId);
  if (SUCCEEDED(hr)) hr = SetChild(record.Get(), u"HEADLINE", headline);
  if (SUCCEEDED(hr)) hr = SetChild(record.Get(), u"STORY", story);
  return hr;
}

HRESULT CTSNPPNews::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  // An unedited page succeeds at once, without touching the drivers or the database.
  if (!IsDirty()) return S_OK;
  // The switch first, into every driver the page serves.
  const LONG enabled = EnabledBox() && EnabledBox()->isChecked() ? 1 : 0;
  // Every bound object must be a TSN driver before any of them is changed.
  std::vector<ComPtr<ITSNDriver>> drivers;
  for (const auto& object : Objects()) {
    ComPtr<ITSNDriver> driver;
    if (!object ||
        FAILED(object->QueryInterface(IID_ITSNDriver, driver.ReleaseAndGetVoidAddressOf())) ||
        !driver)
      return E_POINTER;
    drivers.push_back(driver);
  }
  for (const auto& driver : drivers) {
    // A refusal returns before `SaveItems`, so no item is written; drivers earlier in the list
    // have already taken the new value.
    const HRESULT hr = driver->put_NewsEnabled(enabled);
    if (FAILED(hr)) return hr;
  }
  return SaveItems();
}

// `storedId` goes into the item itself, while `newsId` and the league form the key list given to
// the change record, so the two ids must not be swapped.
HRESULT CTSNPPNews::AppendStoredItem(RecordSetDocument& document, const char16_t* action,
                                     const QString& storedId, const QString& newsId,
                                     const QString& league, const QString& headline,
                                     const QString& story) {
  ComPtr<IXMLDOMNode> item;
  HRESULT hr = MakeNewsRecord(storedId, league, headline, story, item);
  if (SUCCEEDED(hr))
    hr = AppendTrackedChange(document, TsnNewsForm(), item.Get(), action,
                             {{u"NEWSID", newsId}, {u"LGID", league}});
  return hr;
}

HRESULT CTSNPPNews::AppendNewItem(RecordSetDocument& document, const QString& league,
                                  const QString& headline, const QString& story) {
  // The id stays empty because it is generated on saving; the key list therefore names only the
  // league.
  const QString newsId;
  ComPtr<IXMLDOMNode> item;
  HRESULT hr = MakeNewsRecord(newsId, league, headline, story, item);
  if (SUCCEEDED(hr))
    hr = AppendTrackedNew(document, TsnNewsForm(), item.Get(), {{u"LGID", league}});
  return hr;
}
