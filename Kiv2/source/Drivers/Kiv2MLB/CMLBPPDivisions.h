// CMLBPPDivisions: the MLB driver's "Divisions" page, the DIVISIONS of every
// league. Only the display name is edited; the divisions come with the
// driver's seeds, so "Add" and "Delete" stay hidden.
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_MLB_DIVISIONS_LIST = 280;
constexpr int IDC_MLB_DIVISIONS_ADD = 283;
constexpr int IDC_MLB_DIVISIONS_DELETE = 284;

class CMLBPPDivisions : public platform::ComObjectRoot<CMLBPPDivisions>, public CDriverListPage {
 public:
  CMLBPPDivisions();
  // The scores of games that are gone go with the page.
  ~CMLBPPDivisions() override;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
};
