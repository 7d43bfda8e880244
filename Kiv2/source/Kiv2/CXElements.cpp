/*
 * Supplies the list's XML property map, built once on the first call, and the classes it may hold;
 * CXElements is among them, so lists can nest.
 */
#include "CXElements.h"

XmlPropMapEntry* CXElements::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ElementXmlRows());
  return XmlPropMapOf(map, count);
}

const CZLAllowedClasses& CXElements::ItemClasses() noexcept {
  static constexpr CLSID kClasses[] = {
      CLSID_CXMessage,  CLSID_CXMessages,  CLSID_CXElements, CLSID_CXValue,
      CLSID_CXValues,   CLSID_CXResponse,  CLSID_CXParameter, CLSID_CXCommand,
      CLSID_CXCommands, CLSID_CXParams,
  };
  static constexpr CZLAllowedClasses kAllowed{kClasses, {}, &IID_IZLCAElement, false};
  return kAllowed;
}
