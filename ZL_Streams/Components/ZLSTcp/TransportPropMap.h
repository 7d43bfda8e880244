// A transport's property map: the stream's common rows, one row without a
// path for each property page of the transport (the pages ISpecifyPropertyPages
// answers, in this order), then the transport's own rows.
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
#include "platform/propertypage.h"

template <class Stream, std::size_t P, std::size_t N>
auto MakeTransportPropMap(const std::array<const CLSID*, P>& pages,
                          const std::array<XmlPropMapEntry, N>& own) noexcept {
  std::array<XmlPropMapEntry, P> pageRows{};
  for (std::size_t i = 0; i < P; ++i) pageRows[i] = XmlPageRow(pages[i]);
  return MakeXmlPropMap(Stream::StreamXmlRows(), pageRows, own);
}

// ISpecifyPropertyPages of a transport: the distinct pages its map names, in
// map order, registered or not. The class lists Interface<ISpecifyPropertyPages>()
// in its interface map.
template <class Stream>
class CZLTransportPages : public ISpecifyPropertyPages {
 public:
  HRESULT GetPages(CAUUID* pPages) override {
    return GetXmlPropMapPages(Stream::GetXmlPropMap(nullptr), pPages);
  }
};
