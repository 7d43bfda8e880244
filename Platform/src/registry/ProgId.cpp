/*
 * Translates ProgIDs to CLSIDs and back through keys under HKEY_CLASSES_ROOT. A ProgID is looked
 * up first in a small built-in table, then by its own CLSID subkey, and last through the name
 * stored in its CurVer subkey. The reverse direction reads the class's ProgID subkey and hands the
 * text over in task memory, which the caller must free.
 */
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/registrar.h"
#include "platform/xmldom.h"
#include "registry/RegistryHelpers.h"

namespace {

using platform::registry::ReadString;

// The platform's built-in classes answer their ProgIDs before the registry
// is asked, so they are creatable in a process whose registry is empty.
struct BuiltInProgId {
  const char16_t* progId;
  const CLSID* clsid;
};
constexpr BuiltInProgId kBuiltInProgIds[] = {
    {u"Msxml2.DOMDocument.4.0", &CLSID_DOMDocument40},
    {u"Microsoft.XMLDOM", &CLSID_DOMDocument40},
};

// Folds ASCII letters only: 'M' (77) becomes 'm' (109), while other characters must match exactly.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

bool BuiltInClassOfProgId(const std::u16string& progId, CLSID& clsid) {
  for (const BuiltInProgId& entry : kBuiltInProgIds) {
    if (!SameIgnoringCase(progId, entry.progId)) continue;
    clsid = *entry.clsid;
    return true;
  }
  return false;
}

bool ClassOfProgId(const std::u16string& progId, CLSID& clsid) {
  std::u16string text;
  if (!ReadString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr, text)) return false;
  const auto guid = platform::GuidFromString(text);
  if (!guid) return false;
  clsid = *guid;
  return true;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) noexcept {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  return platform::CallAtBoundary([&]() -> HRESULT {
    // A null name becomes empty and is refused below.
    const std::u16string name = progId ? progId : u"";
    // A ProgID is one key name; a separator would let the text reach any key.
    if (name.empty() || name.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
    if (BuiltInClassOfProgId(name, *clsid)) return S_OK;
    if (ClassOfProgId(name, *clsid)) return S_OK;
    std::u16string current;
    // CurVer is followed for one step: the name it holds is looked up by its CLSID subkey and not
    // by a CurVer of its own, so names that point at each other cannot loop. It must pass the same
    // separator check.
    if (ReadString(HKEY_CLASSES_ROOT, name + u"\\CurVer", nullptr, current) && !current.empty() &&
        current.find(u'\\') == std::u16string::npos && ClassOfProgId(current, *clsid))
      return S_OK;
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) noexcept {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  return platform::CallAtBoundary([&]() -> HRESULT {
    std::u16string text;
    if (!ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + platform::GuidToString(clsid) + u"\\ProgID",
                    nullptr, text) ||
        text.empty())
      return REGDB_E_CLASSNOTREG;
    // The extra element holds the terminator written below.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = u'\0';
    *progId = copy;
    return S_OK;
  });
}
