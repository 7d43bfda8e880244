// CPointstreakListPage: what the Pointstreak Leagues and Teams pages share
// over their list page (`Page`: CDriverListPage or a page built on it): the
// save by CPointstreakListSave with the list read again afterwards.
#pragma once

#include <utility>
#include <vector>

#include "CPointstreakListSave.h"
#include "RecordSetDocument.h"
#include "platform/comptr.h"

template <class Page>
class CPointstreakListPage : public Page {
 protected:
  using Page::Page;

  // Saves the page's rows in `form` with `hooks` (the page sends each
  // document). Saved: new rows show the IDs the database gave them, and a
  // new row the duplicate check refused stays in the list as typed.
  HRESULT SaveRows(const PointstreakListForm& form, PointstreakListHooks hooks) {
    platform::ComPtr<IXMLDOMDocument> stored;
    HRESULT hr = this->QueryStoredSet(stored.ReleaseAndGetAddressOf());
    if (hr != S_OK || !stored) return FAILED(hr) ? hr : E_POINTER;
    hooks.send = [this](RecordSetDocument& document) { return this->SendDocument(document); };
    std::vector<int> refused;
    hr = CPointstreakListSave(form).Save(*this, stored.Get(), hooks, refused);
    if (FAILED(hr)) return hr;
    const auto kept = CPointstreakListSave::RowTexts(this->Grid(), refused);
    this->ForgetRemovedRows();
    this->FillList();
    CPointstreakListSave::AppendRows(this->Grid(), kept);
    this->PostDataSaved();
    return S_OK;
  }
};
