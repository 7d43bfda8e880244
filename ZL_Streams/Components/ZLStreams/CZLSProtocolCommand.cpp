/*
 * Holds one protocol command: an id with the texts and category looked up for it, a packet value,
 * an ordered list of parameters and a separate set of named properties. SetCommandTable has to
 * come before put_CommandID, which takes name, description and category from that table.
 * Parameters are found by name or zero-based position through FindParamIndex, and the list grows
 * through AppendParam. The XML and stream forms each handle the parameters between the inherited
 * data and the Persist base, and loading follows the order of saving. State is guarded by
 * ObjectLock, which nested calls take again, so it must be re-entrant.
 */
#include "CZLSProtocolCommand.h"

#include <algorithm>
#include <string>

#include "CZLCritSecLock.h"
#include "StreamPersistence.h"
#include "StreamValueIo.h"
#include "VariantXml.h"
#include "XmlPropMapPages.h"
#include "platform/conversions.h"
#include "platform/registrar.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using zlstreams::GetAttribute;
using zlstreams::MakeBstr;
using zlstreams::ReadExact;
using zlstreams::SetAttribute;
using zlstreams::WriteExact;

namespace {

constexpr OLECHAR kParams[] = u"Params";
constexpr OLECHAR kParam[] = u"Param";
constexpr OLECHAR kItemIndex[] = u"itemindex";
constexpr OLECHAR kName[] = u"name";

// Most units CopyTableText reads from a record's szName and szDesc; reading past them would leave
// the field when it is filled without a terminator.
constexpr size_t kMaxNameUnits = 30;
constexpr size_t kMaxDescUnits = 128;

// A parameter value may re-create memory streams, buffers and commands;
// the packet memory streams alone.
constexpr CLSID kParamClasses[] = {CLSID_CZLSBuffer, CLSID_CZLSProtocolCommand};
// Both load paths, XML and stream, pass this list when they read a parameter value, so a change
// here affects the two forms alike.
constexpr CZLAllowedClasses kParamValueClasses{kParamClasses, {}, nullptr, true};
constexpr CZLAllowedClasses kPacketClasses{{}, {}, nullptr, true};

// "both" lets the object be created in either kind of apartment and called directly from several
// threads, which is why the members lock for themselves.
constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSProtocolCommand.1",
    .versionIndependentProgId = u"ZLStreams.ZLSProtocolCommand",
    .friendlyName = u"CZLSProtocolCommand Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

// Null counts as empty text, as usual for a BSTR. The length comes from the string's prefix, so
// embedded zeros stay in. The view borrows the characters and is good only while the BSTR lives
// and is unchanged.
std::u16string_view NameView(BSTR name) noexcept {
  return name ? std::u16string_view(name, SysStringLen(name)) : std::u16string_view();
}

// A copy of `source` that keeps null null and its byte length; false when
// memory runs out.
bool CopyString(BSTR source, BSTR* copy) noexcept {
  *copy = nullptr;
  // A null source is a success, so callers must test the return value and not the copy: an unnamed
  // parameter or an unset id passes through here as null.
  if (!source) return true;
  *copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
  return *copy != nullptr;
}

// Shared tail of the string getters. A text that was never set comes back as S_OK with a null
// string; the caller owns a non-null copy. Call it with the lock held, since it reads the member
// directly.
HRESULT CopyOut(const Bstr& source, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  return CopyString(source.Get(), out) ? S_OK : E_OUTOFMEMORY;
}

// A table text of at most `limit` units: the record need not hold a
// terminator within its array.
BSTR CopyTableText(const OLECHAR* text, size_t limit) noexcept {
  // With a limit of 30, "Login" followed by a zero gives 5 units, while a field filled to the end
  // gives exactly 30; the allocated string gets its own terminator either way.
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

// The key as the caller meant it: a by-reference key is looked through.
HRESULT PlainKey(const VARIANT& key, Variant& plain) noexcept {
  return VariantCopyInd(&plain, &key);
}

bool IsObject(VARTYPE vt) noexcept { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// A numeric key as a position. Objects are never converted: their default
// property would run code on the caller's behalf.
bool KeyToPosition(const VARIANT& key, LONG* position) noexcept {
  // Both callers deal with string keys before they come here, so the text "2" is looked up as a
  // name and is not taken for position 2.
  if (IsObject(key.vt)) return false;
  Variant number;
  if (FAILED(VariantChangeType(&number, &key, 0, VT_I4))) return false;
  *position = number.lVal;
  return true;
}

}  // namespace

const platform::ClassRegistration& CZLSProtocolCommand::Registration() noexcept {
  return kRegistration;
}

// The map is built on the first call and then shared by all commands, so nothing in it may depend
// on one instance. GetPages uses the same map to find the property pages and passes a null count.
XmlPropMapEntry* CZLSProtocolCommand::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array{
      XmlDispatchRow(u"CommandID", DISPID_ZLSPCMD_COMMANDID, &IID_IZLSProtocolCommand, VT_I4),
      XmlObjectRow(u"Packet", DISPID_ZLSPCMD_PACKET, &IID_IZLSProtocolCommand, VT_VARIANT, nullptr,
                   true, false, &kPacketClasses),
  });
  return XmlPropMapOf(map, count);
}

// Only the pointer to the table is kept, and clones share it, so the records must outlive the
// command and its clones. Name, description and category are not looked up again here; that
// happens at the next put_CommandID.
HRESULT CZLSProtocolCommand::SetCommandTable(BSTR protocolId, const ZLSCommandInfo* table,
                                             ULONG count) noexcept {
  CZLCritSecLock lock(ObjectLock());
  BSTR id = nullptr;
  // The copy comes first: if memory runs out, the old id and the old table both stay in place.
  if (!CopyString(protocolId, &id)) return E_OUTOFMEMORY;
  protocolId_.Attach(id);
  // A null table and a count of zero are stored the same way, as null and 0, so put_CommandID
  // needs to test the pointer alone.
  const bool empty = !table || count == 0;
  table_ = empty ? nullptr : table;
  tableCount_ = empty ? 0 : count;
  return S_OK;
}

// ---- IZLSProtocolCommand --------------------------------------------------------------------

HRESULT CZLSProtocolCommand::get_ProtocolID(BSTR* pVal) {
  CZLCritSecLock lock(ObjectLock());
  return CopyOut(protocolId_, pVal);
}

HRESULT CZLSProtocolCommand::get_CommandID(LONG* pVal) {
  CZLCritSecLock lock(ObjectLock());
  if (!pVal) return E_POINTER;
  *pVal = commandId_;
  return S_OK;
}

HRESULT CZLSProtocolCommand::put_CommandID(LONG newVal) {
  CZLCritSecLock lock(ObjectLock());
  // The id is stored before the lookup and so stays set when the call answers E_INVALIDARG for
  // want of a table. Clone relies on this and ignores the result.
  commandId_ = newVal;
  name_.Reset();
  description_.Reset();
  if (!table_) return E_INVALIDARG;
  const std::span<const ZLSCommandInfo> table(table_, tableCount_);
  const auto found = std::find_if(table.begin(), table.end(), [newVal](const ZLSCommandInfo& info) {
    return info.lCmdID == newVal;
  });
  // An id the table does not list is accepted: the call succeeds, and name and description stay
  // null. If an id is listed twice, the first record counts.
  if (found == table.end()) return S_OK;
  name_.Attach(CopyTableText(found->szName, kMaxNameUnits));
  description_.Attach(CopyTableText(found->szDesc, kMaxDescUnits));
  category_ = found->lCategory;
  return name_.IsNull() || description_.IsNull() ? E_OUTOFMEMORY : S_OK;
}

HRESULT CZLSProtocolCommand::get_Description(BSTR* pVal) {
  CZLCritSecLock lock(ObjectLock());
  return CopyOut(description_, pVal);
}

HRESULT CZLSProtocolCommand::get_TypeName(BSTR* pVal) {
  CZLCritSecLock lock(ObjectLock());
  return CopyOut(name_, pVal);
}

// Joins the parameters in list order as name=value with commas. A parameter "Port" holding 80
// followed by an unnamed one holding "x" gives "Port=80,=x"; a value that has no text form leaves
// nothing after its equals sign. Without parameters the result is a null string and S_OK.
HRESULT CZLSProtocolCommand::get_Configuration(BSTR* pVal) {
  CZLCritSecLock lock(ObjectLock());
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (params_.empty()) return S_OK;
  // A display text for the pages: nothing parses it, so nothing is escaped.
  std::u16string text;
  // Building the text can throw when memory runs out, and an exception must not leave a COM
  // method, so it is turned into a result code.
  try {
    for (size_t i = 0; i < params_.size(); ++i) {
      if (i > 0) text += u',';
      text += NameView(params_[i]->Name());
      text += u'=';
      Variant converted;
      if (SUCCEEDED(VariantChangeType(&converted, &params_[i]->Value(), 0, VT_BSTR)))
        text += NameView(converted.bstrVal);
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

// Returns the zero-based position, or -1 when nothing fits. A string key matches names without
// regard to ASCII case, and the first match wins; an unnamed parameter is never matched by a
// string, not even an empty one. Other keys are positions: with three parameters, 2 is found and 3
// gives -1. The answer holds only while the lock is kept, so a caller that goes on to index the
// list must already hold it.
LONG CZLSProtocolCommand::FindParamIndex(const VARIANT& key) noexcept {
  CZLCritSecLock lock(ObjectLock());
  Variant plain;
  if (FAILED(PlainKey(key, plain))) return -1;
  if (plain.vt == VT_BSTR) {
    const std::u16string_view wanted = NameView(plain.bstrVal);
    for (size_t i = 0; i < params_.size(); ++i) {
      BSTR name = params_[i]->Name();
      if (name && platform::EqualsAsciiNoCase(NameView(name), wanted)) return static_cast<LONG>(i);
    }
    return -1;
  }
  LONG position = -1;
  if (!KeyToPosition(plain, &position)) return -1;
  return position >= 0 && position < static_cast<LONG>(params_.size()) ? position : -1;
}

HRESULT CZLSProtocolCommand::get_Params(VARIANT varKey, VARIANT* pVal) {
  CZLCritSecLock lock(ObjectLock());
  if (!pVal) return E_POINTER;
  // VariantInit and not VariantClear: an out parameter may arrive uninitialised, and clearing it
  // could release whatever its bytes happen to look like.
  VariantInit(pVal);
  const LONG index = FindParamIndex(varKey);
  if (index < 0) return E_INVALIDARG;
  if (FAILED(VariantCopy(pVal, &params_[static_cast<size_t>(index)]->Value()))) VariantInit(pVal);
  return S_OK;
}

// Sets an existing parameter or makes a new one. An unknown name is appended at the end, while an
// unknown position extends the list up to it.
HRESULT CZLSProtocolCommand::put_Params(VARIANT varKey, VARIANT newVal) {
  CZLCritSecLock lock(ObjectLock());
  // A by-reference value is kept as the value it refers to, so a parameter
  // never points into a caller's variable.
  Variant value;
  HRESULT hr = VariantCopyInd(&value, &newVal);
  if (FAILED(hr)) return hr;
  const LONG index = FindParamIndex(varKey);
  if (index >= 0) {
    params_[static_cast<size_t>(index)]->SetValue(value);
    return S_OK;
  }
  Variant key;
  hr = PlainKey(varKey, key);
  if (FAILED(hr)) return hr;
  if (key.vt == VT_BSTR) {
    BSTR name = nullptr;
    if (!CopyString(key.bstrVal, &name)) return E_OUTOFMEMORY;
    // AppendParam owns the name from here on, also when it fails, so it must not be freed again.
    return AppendParam(name, value) ? S_OK : E_OUTOFMEMORY;
  }
  LONG position = -1;
  if (!KeyToPosition(key, &position) || position < 0 || position > kMaxParamPosition)
    return E_INVALIDARG;
  // With one parameter present, a put at position 3 grows the list to four: positions 1 and 2
  // become unnamed and empty, and 3 then takes the value.
  if (!GrowParams(position + 1)) return E_OUTOFMEMORY;
  params_[static_cast<size_t>(position)]->SetValue(value);
  return S_OK;
}

HRESULT CZLSProtocolCommand::get_ParamName(LONG lIndex, BSTR* pVal) {
  // The index is checked before the pointer, as the interface promises;
  // both under the lock, since the count may change on another thread.
  CZLCritSecLock lock(ObjectLock());
  if (lIndex < 0 || lIndex >= static_cast<LONG>(params_.size())) return E_INVALIDARG;
  if (!pVal) return E_POINTER;
  return CopyString(params_[static_cast<size_t>(lIndex)]->Name(), pVal) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSProtocolCommand::get_ParamCount(LONG* pVal) {
  CZLCritSecLock lock(ObjectLock());
  if (!pVal) return E_POINTER;
  *pVal = static_cast<LONG>(params_.size());
  return S_OK;
}

HRESULT CZLSProtocolCommand::get_Packet(VARIANT* pVal) {
  CZLCritSecLock lock(ObjectLock());
  if (!pVal) return E_POINTER;
  VariantInit(pVal);
  return VariantCopy(pVal, &packet_);
}

// The value is copied before the old packet is given up, so a failed copy leaves the packet as it
// was. A by-reference value is stored as what it refers to.
HRESULT CZLSProtocolCommand::put_Packet(VARIANT newVal) {
  CZLCritSecLock lock(ObjectLock());
  Variant copy;
  const HRESULT hr = VariantCopyInd(&copy, &newVal);
  if (FAILED(hr)) return hr;
  packet_ = std::move(copy);
  return S_OK;
}

// Counts the named properties, which are kept apart from the parameters; get_ParamCount counts
// those.
HRESULT CZLSProtocolCommand::get_NamedPropCount(LONG* pVal) { return GetItemCount(pVal); }

HRESULT CZLSProtocolCommand::put_NamedPropCount(LONG newVal) { return SetItemCount(newVal); }

// A null pointer is answered with E_INVALIDARG here, where get_CommandID and get_ParamCount answer
// E_POINTER.
HRESULT CZLSProtocolCommand::get_Category(LONG* pVal) {
  CZLCritSecLock lock(ObjectLock());
  if (!pVal) return E_INVALIDARG;
  *pVal = category_;
  return S_OK;
}

// Empties the parameter list alone; id, texts, packet and named properties stay.
HRESULT CZLSProtocolCommand::ClearParams() {
  CZLCritSecLock lock(ObjectLock());
  params_.clear();
  return S_OK;
}

HRESULT CZLSProtocolCommand::GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) {
  return AccessProperty(pvarKey, pvarProperty, true);
}

HRESULT CZLSProtocolCommand::PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) {
  return AccessProperty(pvarKey, &varProperty, false);
}

HRESULT CZLSProtocolCommand::ExecuteNamed(BSTR, VARIANT*) noexcept {
  CZLCritSecLock lock(ObjectLock());
  return S_OK;
}

// Adds the lock around the store's own access; get and put both come through here. The call has to
// name the base class, since without it the method would call itself.
HRESULT CZLSProtocolCommand::AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept {
  CZLCritSecLock lock(ObjectLock());
  return CZLNamedPropertyStore::AccessProperty(key, value, get);
}

HRESULT CZLSProtocolCommand::SetParamName(LONG lIndex, BSTR bstrName) {
  CZLCritSecLock lock(ObjectLock());
  if (!bstrName) return E_POINTER;
  if (lIndex < 0) return E_INVALIDARG;
  // Growing stops where a put by position stops; an existing parameter at
  // any position can be renamed.
  if (lIndex >= static_cast<LONG>(params_.size()) && lIndex > kMaxParamPosition)
    return E_INVALIDARG;
  // Does nothing when the parameter exists. Naming index 2 in an empty list makes three
  // parameters, of which the first two stay unnamed.
  if (!GrowParams(lIndex + 1)) return E_OUTOFMEMORY;
  BSTR name = nullptr;
  if (!CopyString(bstrName, &name)) return E_OUTOFMEMORY;
  params_[static_cast<size_t>(lIndex)]->AttachName(name);
  return S_OK;
}

// Makes an independent command with the same table, id, packet, parameters and named properties.
// The caller sees the clone only when everything was copied; until then *ppClone is null.
HRESULT CZLSProtocolCommand::Clone(IZLSProtocolCommand** ppClone) {
  if (!ppClone) return E_POINTER;
  *ppClone = nullptr;
  platform::ComObject<CZLSProtocolCommand>* created = nullptr;
  HRESULT hr = platform::ComObject<CZLSProtocolCommand>::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  // Holds the clone during the copying, so each early return below releases it; Detach hands the
  // reference to the caller at the end.
  ComPtr<IZLSProtocolCommand> held(static_cast<IZLSProtocolCommand*>(created));
  CZLSProtocolCommand& clone = *created;

  CZLCritSecLock lock(ObjectLock());
  clone.table_ = table_;
  clone.tableCount_ = tableCount_;
  BSTR id = nullptr;
  if (!CopyString(protocolId_.Get(), &id)) return E_UNEXPECTED;
  clone.protocolId_.Attach(id);
  // The table was set just above, so this looks up name, description and category afresh. A
  // command without a table makes the call fail, which does not matter here because the id is
  // stored all the same.
  clone.put_CommandID(commandId_);
  // An object in the packet is not duplicated: copying a variant adds a reference, so the command
  // and its clone share it.
  hr = clone.put_Packet(packet_);
  if (FAILED(hr)) return E_UNEXPECTED;
  for (const auto& param : params_) {
    BSTR name = nullptr;
    if (!CopyString(param->Name(), &name)) return E_UNEXPECTED;
    if (!clone.AppendParam(name, param->Value())) return E_OUTOFMEMORY;
  }
  hr = clone.CopyItemsFrom(*this);
  if (FAILED(hr)) return hr;
  *ppClone = held.Detach();
  return S_OK;
}

// Takes ownership of `name`, which may be null for an unnamed parameter, on success and on
// failure. The value is only read and stays the caller's.
bool CZLSProtocolCommand::AppendParam(BSTR name, const VARIANT& value) noexcept {
  std::unique_ptr<CZLNamedItem> param = CZLNamedItem::New();
  // No item exists yet to own the name, so it is freed by hand. After AttachName the item owns it,
  // and a failing push_back destroys item and name together.
  if (!param) {
    SysFreeString(name);
    return false;
  }
  param->AttachName(name);
  param->SetValue(value);
  try {
    params_.push_back(std::move(param));
  } catch (...) {
    return false;
  }
  return true;
}

// Appends unnamed, empty parameters until there are at least `count`; it never shortens the list.
// Those added before a failure remain.
bool CZLSProtocolCommand::GrowParams(LONG count) noexcept {
  while (static_cast<LONG>(params_.size()) < count) {
    if (!AppendParam(nullptr, Variant())) return false;
  }
  return true;
}

// ---- XML form --------------------------------------------------------------------------------

HRESULT CZLSProtocolCommand::Save(ULONG flags, IUnknown* node) {
  ComPtr<IXMLDOMElement> element;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  CZLCritSecLock lock(ObjectLock());
  HRESULT hr = SaveToXml(element.Get());
  if (FAILED(hr)) return hr;
  hr = SaveParamsToXml(element.Get());
  if (FAILED(hr)) return hr;
  return Persist::Save(flags, node);
}

HRESULT CZLSProtocolCommand::SaveParamsToXml(IXMLDOMElement* element) noexcept {
  // An empty list writes no "Params" element, and LoadParamsFromXml reads its absence as no
  // parameters.
  if (params_.empty()) return S_OK;
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  Bstr tag;
  HRESULT hr = MakeBstr(kParams, tag);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> list;
  hr = document->createElement(tag.Get(), list.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!list) return E_FAIL;
  hr = MakeBstr(kParam, tag);
  if (FAILED(hr)) return hr;

  LONG written = 0;
  for (const auto& param : params_) {
    ComPtr<IXMLDOMElement> child;
    if (FAILED(document->createElement(tag.Get(), child.ReleaseAndGetAddressOf())) || !child)
      continue;
    Variant index;
    index.vt = VT_I4;
    // Stored positions start at one: the first parameter written gets itemindex 1, and loading
    // subtracts one again.
    index.lVal = written + 1;
    hr = SetAttribute(child.Get(), kItemIndex, index);
    if (FAILED(hr)) return hr;
    // An unnamed parameter has no "name", so it loads back unnamed.
    if (param->Name()) {
      Variant name;
      name.vt = VT_BSTR;
      if (!CopyString(param->Name(), &name.bstrVal)) return E_OUTOFMEMORY;
      hr = SetAttribute(child.Get(), kName, name);
      if (FAILED(hr)) return hr;
    }
    SaveVariantToXml(0, param->Value(), child.Get());
    ComPtr<IXMLDOMNode> appended;
    hr = list->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    ++written;
  }
  ComPtr<IXMLDOMNode> appended;
  // The list is attached only once it is filled, so an error on the way leaves no partial "Params"
  // under the element.
  return element->appendChild(list.Get(), appended.ReleaseAndGetAddressOf());
}

HRESULT CZLSProtocolCommand::Load(ULONG flags, IUnknown* node) {
  ComPtr<IXMLDOMElement> element;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  CZLCritSecLock lock(ObjectLock());
  HRESULT hr = LoadFromXml(element.Get());
  if (FAILED(hr)) return hr;
  hr = LoadParamsFromXml(element.Get());
  if (FAILED(hr)) return hr;
  return Persist::Load(flags, node);
}

HRESULT CZLSProtocolCommand::LoadParamsFromXml(IXMLDOMElement* element) noexcept {
  // The old parameters go first, so they are lost even when the load then fails.
  params_.clear();
  Bstr query;
  HRESULT hr = MakeBstr(kParams, query);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> list;
  hr = element->selectSingleNode(query.Get(), list.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // A query without a match succeeds with a null node, so this case needs its own test after the
  // FAILED check.
  if (!list) return S_OK;
  ComPtr<IXMLDOMNodeList> children;
  if (FAILED(list->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return E_FAIL;
  LONG length = 0;
  hr = children->get_length(&length);
  if (FAILED(hr)) return hr;
  if (length >= kMaxStoredParams) return E_UNEXPECTED;
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> child;
    if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
    hr = LoadParamFromXml(child.Get());
    // A child that cannot be used is skipped and the rest still load; running out of memory alone
    // ends the loop.
    if (hr == E_OUTOFMEMORY) return hr;
  }
  return S_OK;
}

// One "Param", placed at its "itemindex"; any failure but running out of
// memory skips it.
HRESULT CZLSProtocolCommand::LoadParamFromXml(IXMLDOMNode* child) noexcept {
  ComPtr<IXMLDOMElement> element;
  if (FAILED(child->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return S_FALSE;
  Variant index;
  HRESULT hr = GetAttribute(element.Get(), kItemIndex, index);
  if (FAILED(hr) || index.vt == VT_NULL || FAILED(VariantChangeType(&index, &index, 0, VT_I4)))
    return S_FALSE;
  if (index.lVal < 1 || index.lVal > kMaxStoredParams) return S_FALSE;
  Variant name;
  hr = GetAttribute(element.Get(), kName, name);
  if (FAILED(hr)) return S_FALSE;
  Variant value;
  hr = LoadVariantFromXml(0, element.Get(), &value, &kParamValueClasses);
  // Index, name and value have all been read before the list is touched, so a skipped child adds
  // no empty parameters.
  if (FAILED(hr)) return S_FALSE;

  // Every position the bounds allow, not only those a put by number
  // reaches, so that each saved parameter comes back where it was.
  if (!GrowParams(index.lVal)) return E_OUTOFMEMORY;
  // An itemindex of 5 in an empty list has made five parameters and fills the one at position 4.
  // The order of the children does not matter; if two share an index, the later value replaces the
  // earlier.
  CZLNamedItem& param = *params_[static_cast<size_t>(index.lVal - 1)];
  param.AttachValue(&value);
  if (name.vt == VT_BSTR && name.bstrVal) {
    param.AttachName(name.bstrVal);
    // The parameter owns the string now. The variant is blanked so that its destructor does not
    // free the name a second time.
    name.vt = VT_EMPTY;
    name.bstrVal = nullptr;
  }
  return S_OK;
}

// ---- Stream form -----------------------------------------------------------------------------

HRESULT CZLSProtocolCommand::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(ObjectLock());
  HRESULT hr = SaveToStream(stream);
  if (FAILED(hr)) return hr;
  hr = SaveParamsToStream(stream);
  if (FAILED(hr)) return hr;
  // The command's own save: the dirty flag stays as InitNew left it.
  return Persist::Save(stream, FALSE);
}

HRESULT CZLSProtocolCommand::SaveParamsToStream(IStream* stream) noexcept {
  // The count is written even when it is zero, because the reader always expects it; each
  // parameter follows as its name and then its value. LoadParamsFromStream must keep to exactly
  // this layout.
  const ULONG count = static_cast<ULONG>(params_.size());
  HRESULT hr = WriteExact(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  // A stream written half way is never reported as saved.
  for (const auto& param : params_) {
    hr = platform::BstrWriteToStream(stream, param->Name());
    if (FAILED(hr)) return hr;
    hr = WriteVariantToStream(param->Value(), stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CZLSProtocolCommand::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(ObjectLock());
  HRESULT hr = LoadFromStream(stream);
  if (FAILED(hr)) return hr;
  hr = LoadParamsFromStream(stream);
  if (FAILED(hr)) return hr;
  // The parameters are the payload; a protocol sets the id again when it
  // uses the command, so the state block's result does not count.
  Persist::Load(stream);
  return S_OK;
}

HRESULT CZLSProtocolCommand::LoadParamsFromStream(IStream* stream) noexcept {
  params_.clear();
  ULONG count = 0;
  HRESULT hr = ReadExact(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  // Checked before the loop, so a damaged count cannot make it run on and fill memory.
  if (count > static_cast<ULONG>(kMaxStoredParams)) return E_UNEXPECTED;
  // Appended in stored order with their stored names: a keyed put would
  // drop every position above what it accepts.
  for (ULONG i = 0; i < count; ++i) {
    BSTR name = nullptr;
    hr = platform::BstrReadFromStream(stream, &name);
    if (FAILED(hr)) return hr;
    Variant value;
    const HRESULT read = CZLNamedPropertyStore::ReadStoredValue(stream, &value, &kParamValueClasses);
    // Appended before the read result is looked at, so that the name has an owner on every path.
    // When reading the value failed, the list therefore still ends with that parameter.
    if (!AppendParam(name, value)) return E_OUTOFMEMORY;
    if (FAILED(read)) return read;
  }
  return S_OK;
}

HRESULT CZLSProtocolCommand::GetSizeMax(ULARGE_INTEGER* size) {
  const HRESULT hr = Persist::GetSizeMax(size);
  if (SUCCEEDED(hr)) size->HighPart = 0;
  return hr;
}

// ---- IZLSSpecifyPropPages --------------------------------------------------------------------

HRESULT CZLSProtocolCommand::GetPages(CAUUID* pPages) {
  return GetXmlPropMapPages(GetXmlPropMap(nullptr), pPages);
}

// The level is ignored: the pages are the same at each Advanced level.
HRESULT CZLSProtocolCommand::GetPagesAdvanced(tagCAUUID* pPages, LONG) { return GetPages(pPages); }
