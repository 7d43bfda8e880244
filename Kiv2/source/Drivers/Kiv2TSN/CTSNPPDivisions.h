// CTSNPPDivisions: the TSN driver's "Divisions" page, the DIVISIONS table in
// the page grid. Only the display name is edited; Add and Delete are hidden
// and do nothing.
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_TSN_DIVISIONS_LIST = 280;
constexpr int IDC_TSN_DIVISIONS_ADD = 283;
constexpr int IDC_TSN_DIVISIONS_DELETE = 284;

class CTSNPPDivisions : public platform::ComObjectRoot<CTSNPPDivisions>, public CDriverListPage {
 public:
  CTSNPPDivisions();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
