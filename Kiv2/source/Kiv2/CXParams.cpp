/*
 * Builds the parameter set's XML property map from the common element rows alone.
 */
#include "CXParams.h"

XmlPropMapEntry* CXParams::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ElementXmlRows());
  return XmlPropMapOf(map, count);
}
