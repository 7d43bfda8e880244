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

#include "CNewsListPage.h"
#include "platform/comptr.h"
#include "platform/object.h"

constexpr int IDC_TSN_NEWS_LEAGUE = 252;
constexpr int IDC_TSN_NEWS_LIST = 253;
constexpr int IDC_TSN_NEWS_STORY = 278;
constexpr int IDC_TSN_NEWS_ADD = 276;
constexpr int IDC_TSN_NEWS_DELETE = 275;
constexpr int IDC_TSN_NEWS_ENABLED = 277;

class CTSNPPNews : public platform::ComObjectRoot<CTSNPPNews>, public CNewsListPage {
 public:
  CTSNPPNews();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  BOOL OnInitDialog(QWidget& page) override;
  // What the last initialisation answered (E_POINTER: an object that is no
  // TSN driver).
  HRESULT InitResult() const { return initResult_; }
  // The item record of the tracked form: NEWSID, LGID, HEADLINE and STORY.
  static HRESULT MakeNewsRecord(const QString& newsId, const QString& leagueId,
                                const QString& headline, const QString& story,
                                platform::ComPtr<IXMLDOMNode>& record);

 protected:
  HRESULT ApplyPage(QWidget& page) override;

 private:
  HRESULT AppendStoredItem(RecordSetDocument& document, const char16_t* action,
                           const QString& storedId, const QString& newsId, const QString& league,
                           const QString& headline, const QString& story) override;
  HRESULT AppendNewItem(RecordSetDocument& document, const QString& league, const QString& headline,
                        const QString& story) override;

  HRESULT initResult_ = S_OK;
};
