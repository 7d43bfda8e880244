/*
 * Holds the parts of the object base that do not depend on its template arguments: string and icon
 * resources, unique child names, loading children from XML, and file patterns. The functions keep
 * no state of their own and report through HRESULTs; where text is built or a map is filled,
 * bad_alloc is caught and becomes E_OUTOFMEMORY, since an exception leaving a noexcept function
 * would end the process. Several use S_FALSE as an answer, so callers that need to tell it from
 * S_OK must compare the value rather than use SUCCEEDED.
 */
#include "CKiv2ObjectImpl.h"

#include <cstdint>
#include <new>
#include <string>

#include "XmlValueEncoding.h"
#include "platform/olectl.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/winres.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

HRESULT LoadStringResourceBstr(UINT id, BSTR* text) noexcept {
  if (!text) return E_POINTER;
  *text = nullptr;
  // Id 0 stands for no string at all and gives E_NOTIMPL, whereas an id without a resource gives
  // S_OK and a null string.
  if (id == 0) return E_NOTIMPL;
  const auto found = platform::FindStringResource(ThisModule(), id);
  if (!found) return S_OK;
  *text = SysAllocStringLen(found->data(), static_cast<UINT>(found->size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT LoadIconPicture(UINT id, IPictureDisp** picture) noexcept {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  HICON icon = LoadIconW(ThisModule(), MAKEINTRESOURCEW(static_cast<WORD>(id)));
  if (!icon) return E_FAIL;
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_ICON;
  description.icon.hicon = icon;
  // TRUE makes the picture the owner of the icon, which it destroys with itself.
  return OleCreatePictureIndirect(&description, DIID_IPictureDisp, TRUE,
                                  reinterpret_cast<void**>(picture));
}

namespace {

bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// The base and counter a taken name counts up from: a run of digits that
// ends the name from its third character on is the counter; shorter
// prefixes keep the whole name as the base ("X12" -> "X121").
void SplitCounter(const std::u16string& name, std::u16string& base, std::uint64_t& counter) {
  base = name;
  counter = 0;
  std::size_t start = name.size();
  while (start > 0 && IsDigit(name[start - 1])) --start;
  // "Pump12" splits into "Pump" and 12. Leading zeros are lost in the number, so "Pump007" counts
  // on as "Pump8".
  if (start == name.size() || start < 2) return;
  base = name.substr(0, start);
  for (std::size_t i = start; i < name.size(); ++i) counter = counter * 10 + (name[i] - u'0');
}

}  // namespace

// Picks the requested name, or the type name when none is requested, and counts up until children
// has no such entry. For type "Pump" an empty request gives "Pump_0", and if that is taken,
// "Pump_1". The name is not reserved: the caller must add the child before asking for the next
// one.
HRESULT MakeUniqueChildName(const ZLChildObjectMap& children, IZLBindContext* child,
                            BSTR requested, BSTR* name) noexcept {
  if (!child) return E_INVALIDARG;
  if (!name) return E_POINTER;
  *name = nullptr;
  try {
    Bstr typeName;
    if (FAILED(child->get_Typename(typeName.Out()))) typeName.Reset();
    std::u16string candidate(CZLAttributeMap::KeyOf(requested));
    if (candidate.empty()) candidate = typeName.View();
    // A child never gets the bare type name as its name, even when that was requested and is free.
    if (!typeName.IsNull() && candidate == typeName.View()) candidate += u"_0";
    if (children.Find(candidate)) {
      std::u16string base;
      std::uint64_t counter = 0;
      SplitCounter(candidate, base, counter);
      do {
        ++counter;
        candidate = base;
        for (char16_t c : std::to_string(counter)) candidate += c;
      } while (children.Find(candidate));
    }
    *name = SysAllocStringLen(candidate.data(), static_cast<UINT>(candidate.size()));
    return *name ? S_OK : E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Refills children from the nodes under childrenElement. The map is emptied first, so a failure
// leaves it empty or partly filled, not as it was. A missing element gives S_FALSE, and a child
// that cannot be created is skipped so that the others still load.
HRESULT LoadChildObjectsFromXml(IUnknown* node, LPCOLESTR childrenElement, const CLSID* clsid,
                                ZLChildObjectMap& children,
                                const CZLAllowedClasses* allowed) noexcept {
  children.RemoveAll();
  ComPtr<IXMLDOMNode> parent;
  if (!node || FAILED(node->QueryInterface(IID_IXMLDOMNode, parent.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  ComPtr<IXMLDOMNode> list;
  HRESULT hr = parent->selectSingleNode(Bstr(childrenElement ? childrenElement : u"").Get(),
                                        list.ReleaseAndGetAddressOf());
  if (!list) return FAILED(hr) ? hr : S_FALSE;
  ComPtr<IXMLDOMNodeList> items;
  hr = list->get_childNodes(items.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (!items || FAILED(items->get_length(&count))) return E_FAIL;
  CZLAllowedClasses fixed;
  // A given clsid takes precedence: the list then permits that class alone and the caller's
  // allowed is not consulted.
  if (clsid) fixed = CZLAllowedClasses::Only(*clsid);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> item;
    if (FAILED(items->get_item(i, item.ReleaseAndGetAddressOf())) || !item) continue;
    ComPtr<IUnknown> object;
    if (FAILED(CreateObjectFromXml(item.Get(), object.ReleaseAndGetAddressOf(), clsid,
                                   clsid ? &fixed : allowed)) ||
        !object)
      continue;
    // The result is ignored, so a child whose own load fails is still added under its name.
    LoadObjectFromXml(0, item.Get(), object.Get());
    ComPtr<IXMLDOMElement> element;
    if (FAILED(item->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      continue;
    Variant name;
    if (FAILED(element->getAttribute(Bstr(u"Name").Get(), &name))) continue;
    // Unlike the skips around it, a name that is not a string ends the whole load; children
    // already set stay in the map.
    if (name.vt != VT_BSTR) return E_FAIL;
    ComPtr<IZLBindContext> child;
    if (FAILED(object->QueryInterface(IID_IZLBindContext, child.ReleaseAndGetVoidAddressOf())))
      continue;
    try {
      children.Set(CZLAttributeMap::KeyOf(name.bstrVal), std::move(child));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

HRESULT FilePatternDefaultExtension(LPCOLESTR pattern, BSTR* extension) noexcept {
  if (!extension) return E_POINTER;
  std::u16string_view first(pattern ? pattern : u"");
  // Only the first pattern counts: "*.abc;*.xyz" is cut to "*.abc" and then stripped to "abc".
  // Without a semicolon find gives npos and the whole pattern is kept; a null pattern or a lone
  // "*" yields an empty string.
  first = first.substr(0, first.find(u';'));
  while (!first.empty() && (first.front() == u'.' || first.front() == u'*')) first.remove_prefix(1);
  *extension = SysAllocStringLen(first.data(), static_cast<UINT>(first.size()));
  return *extension ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilePatternMatches(LPCOLESTR pattern, BSTR path) noexcept {
  if (!path) return E_POINTER;
  try {
    std::u16string file(CZLAttributeMap::KeyOf(path));
    // A bare extension is accepted as well: "abc" is tested as "*.abc", which matches the pattern
    // "*.abc".
    if (file.find(u'.') == std::u16string::npos) file = u"*." + file;
    return PathMatchSpecW(file.c_str(), pattern ? pattern : u"") ? S_OK : S_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
