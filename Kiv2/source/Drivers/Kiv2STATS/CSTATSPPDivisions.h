// CSTATSPPDivisions: the STATS driver's "Divisions" page, the DIVISIONS table in
// the page grid. Only the display name is edited, in the grid; the page has
// no control of its own (its Add and Delete are hidden and do nothing).
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_DIVISIONS_LIST = 280;
constexpr int IDC_DIVISIONS_ADD = 283;
constexpr int IDC_DIVISIONS_DELETE = 284;

class CSTATSPPDivisions : public platform::ComObjectRoot<CSTATSPPDivisions>,
                          public CDriverListPage {
 public:
  CSTATSPPDivisions();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
