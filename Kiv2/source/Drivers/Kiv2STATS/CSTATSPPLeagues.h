// CSTATSPPLeagues: the STATS driver's "Leagues" page, the LEAGUES table in
// the page grid. Operators edit the short name, description, display name
// and sport of the provider's leagues; its Add and Delete stay hidden.
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_LEAGUES_LIST = 229;
constexpr int IDC_LEAGUES_ADD = 244;
constexpr int IDC_LEAGUES_DELETE = 245;

class CSTATSPPLeagues : public platform::ComObjectRoot<CSTATSPPLeagues>, public CDriverListPage {
 public:
  CSTATSPPLeagues();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

 protected:
  HRESULT QueryStoredSet(IXMLDOMDocument** document) override;
};
