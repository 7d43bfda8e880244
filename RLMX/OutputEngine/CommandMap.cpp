#include "CommandMap.h"

#include <algorithm>

#include "platform/com.h"

CommandMapEntry* CommandMap::Find(LONG key) noexcept {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [key](const Item& item) { return item.first == key; });
  return found == items_.end() ? nullptr : &found->second;
}

const CommandMapEntry* CommandMap::Find(LONG key) const noexcept {
  return const_cast<CommandMap*>(this)->Find(key);
}

bool CommandMap::Insert(LONG key, CommandMapEntry entry) {
  if (Find(key)) return false;
  items_.emplace_back(key, std::move(entry));
  return true;
}

bool CommandMap::Erase(LONG key) {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [key](const Item& item) { return item.first == key; });
  if (found == items_.end()) return false;
  items_.erase(found);
  return true;
}

HRESULT CommandMapEntry::LoadResult(BSTR text, VARIANT_BOOL* loaded) {
  if (!ResultDocument) {
    platform::ComPtr<IXMLDOMDocument2> document;
    const HRESULT hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL,
                                        IID_IXMLDOMDocument2, document.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    ResultDocument = document;
  }
  CommandResultRecords::Legacy legacy;
  if (Records && Records->Document() == ResultDocument.Get()) legacy = Records->Bequest();
  // The old reading goes before the load: whatever happens to the load, no
  // output reads the document's former records from it, and a document none
  // of whose nodes is held any more takes the new tree as it was parsed,
  // instead of keeping the old one aside until its nodes are let go.
  Records.reset();
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = ResultDocument->loadXML(text, &ok);
  if (loaded) *loaded = ok;
  Records = std::make_shared<CommandResultRecords>(ResultDocument, std::move(legacy));
  return hr;
}
