// CSTATSPPConferences: the STATS driver's "Conferences" page, the CONFERENCES table in
// the page grid. Only the display name is edited, in the grid; the page has
// no control of its own (its Add and Delete are hidden and do nothing).
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_CONFERENCES_LIST = 279;
constexpr int IDC_CONFERENCES_ADD = 281;
constexpr int IDC_CONFERENCES_DELETE = 282;

class CSTATSPPConferences : public platform::ComObjectRoot<CSTATSPPConferences>,
                            public CDriverListPage {
 public:
  CSTATSPPConferences();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
