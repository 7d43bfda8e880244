/*
 * Builds the XML property map once, on first use, for later calls to share.
 */
#include "CXValues.h"

XmlPropMapEntry* CXValues::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ElementXmlRows());
  return XmlPropMapOf(map, count);
}
