// DriverAttributeWriter: the settings a data driver saves as attributes of
// its element after the object base's own. They are collected under the
// driver's lock and written once it is released, in the order added.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"
#include "platform/variant.h"

struct IUnknown;

class DriverAttributeWriter {
 public:
  void Text(const OLECHAR* name, std::u16string_view text);
  void Number(const OLECHAR* name, LONG number);
  // "@PersistConfig" as the persisted flag: -1 or 0 as a two-byte integer.
  void PersistFlag(VARIANT_BOOL persist);

  // Writes the attributes onto `node`'s element. A node that is no element
  // answers its QueryInterface failure; a text that could not be copied
  // E_OUTOFMEMORY.
  HRESULT WriteTo(ULONG flags, IUnknown* node) const;

 private:
  std::vector<std::pair<const OLECHAR*, platform::Variant>> attributes_;
};
