// The property pages a class names in its XML property map: what
// ISpecifyPropertyPages::GetPages answers for every class built on the
// persistence template.
#pragma once

#include "XmlPropMapEntry.h"
#include "platform/com.h"

// The distinct page CLSIDs of the map's page rows other than CLSID_NULL, in
// map order, in task memory (cElems 0 and pElems null for none). E_POINTER
// for a null `pages`.
HRESULT GetXmlPropMapPages(const XmlPropMapEntry* map, CAUUID* pages) noexcept;
