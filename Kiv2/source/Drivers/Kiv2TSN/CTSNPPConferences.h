// CTSNPPConferences: the TSN driver's "Conferences" page, the CONFERENCES
// table in the page grid. Only the display name is edited; Add and Delete
// are hidden and do nothing.
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_TSN_CONFERENCES_LIST = 279;
constexpr int IDC_TSN_CONFERENCES_ADD = 281;
constexpr int IDC_TSN_CONFERENCES_DELETE = 282;

class CTSNPPConferences : public platform::ComObjectRoot<CTSNPPConferences>,
                          public CDriverListPage {
 public:
  CTSNPPConferences();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
