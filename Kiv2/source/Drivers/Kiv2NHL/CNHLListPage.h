// CNHLListPage: the framework's list page with what every NHL list page
// shares: the NHL editor table on its grid, the teams of league "1" in its
// drop-down lists, and the NHL's stored sets (conferences, divisions and
// teams of league "1").
#pragma once

#include "CDriverListPage.h"

class CNHLListPage : public CDriverListPage {
 public:
  BOOL OnInitDialog(QWidget& page) override;

 protected:
  using CDriverListPage::CDriverListPage;
  HRESULT QueryStoredSet(IXMLDOMDocument** document) override;
};
