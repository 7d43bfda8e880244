/*
 * Counts constructions of CFakeObject in one module-wide atomic that is never lowered, so a caller
 * reads the total including its own instance.
 */
#include "fake_object.h"

#include <atomic>

namespace {
std::atomic<LONG> created{0};
}  // namespace

CFakeObject::CFakeObject() noexcept { ++created; }

XmlPropMapEntry* CFakeObject::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows());
  return XmlPropMapOf(map, count);
}

HRESULT CFakeObject::get_InstancesCreated(LONG* value) {
  if (!value) return E_POINTER;
  *value = created.load();
  return S_OK;
}
