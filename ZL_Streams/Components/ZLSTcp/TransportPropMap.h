// A transport's property map: the stream's common rows, one row without a
// path for each property page of the transport (the pages ISpecifyPropertyPages
// and IZLSSpecifyPropPages answer, in this order), then the transport's own rows.
//
//   XmlPropMapEntry* CZLStreamCom::GetXmlPropMap(ULONG* count) noexcept {
//     static auto map = MakeTransportPropMap<CZLStreamCom>(std::array{&CLSID_CZLSPPCom},
//                                                          std::array{...own rows...});
//     return XmlPropMapOf(map, count);
//   }
//
// Kept in a function's static, the map is built once, on first use, and
// C++ makes that first use thread-safe.
#pragma once

#include <array>
#include <cstddef>

#include "IZLXmlPersistImpl.h"
#include "XmlPropMapEntry.h"
#include "XmlPropMapPages.h"
#include "Zls.h"
#include "platform/object.h"
#include "platform/propertypage.h"

template <class Stream, std::size_t P, std::size_t N>
auto MakeTransportPropMap(const std::array<const CLSID*, P>& pages,
                          const std::array<XmlPropMapEntry, N>& own) noexcept {
  std::array<XmlPropMapEntry, P> pageRows{};
  for (std::size_t i = 0; i < P; ++i) pageRows[i] = XmlPageRow(pages[i]);
  return MakeXmlPropMap(Stream::StreamXmlRows(), pageRows, own);
}

// ISpecifyPropertyPages and IZLSSpecifyPropPages of a transport: the
// distinct pages its map names, in map order, registered or not, at every
// level (a transport has no advanced pages). The configuration wizard asks
// for the second, a property frame for the first, so a transport answers
// both: the class lists PagesEntry() in its interface map.
template <class Stream>
class CZLTransportPages : public IZLSSpecifyPropPages {
 public:
  HRESULT GetPages(CAUUID* pPages) override {
    return GetXmlPropMapPages(Stream::GetXmlPropMap(nullptr), pPages);
  }
  HRESULT GetPagesAdvanced(tagCAUUID* pPages, LONG) override { return GetPages(pPages); }

  // The interface-map entry that answers both interfaces.
  static constexpr platform::InterfaceEntry PagesEntry() noexcept {
    return {nullptr, nullptr, &QueryPages};
  }

 private:
  static HRESULT QueryPages(void* object, REFIID iid, void** out) noexcept {
    if (!IsEqualIID(iid, IID_IZLSSpecifyPropPages) && !IsEqualIID(iid, IID_ISpecifyPropertyPages))
      return E_NOINTERFACE;
    IZLSSpecifyPropPages* pages = static_cast<Stream*>(object);
    pages->AddRef();
    *out = pages;
    return S_OK;
  }
};
