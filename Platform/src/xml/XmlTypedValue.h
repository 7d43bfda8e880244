// "bin.base64" typed values: the markup the Windows library writes, so that
// files stay readable by either side.
#pragma once

#include "xml/XmlTree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::xml {

inline constexpr char kDataTypesNamespace[] = "urn:schemas-microsoft-com:datatypes";
inline constexpr char kBinBase64[] = "bin.base64";

// The element's data type (recognised by namespace URI and local name "dt",
// whatever the prefix); false when it has none.
bool GetDataType(xmlNodePtr element, std::string& type);

// Marks the element as "bin.base64"; any other type gives E_FAIL. A second
// call changes nothing.
HRESULT SetDataType(DocumentCore& document, xmlNodePtr element, const std::string& type);

// The content becomes one text node holding the Base64 text of the bytes.
HRESULT SetBinaryValue(DocumentCore& document, xmlNodePtr element, const std::uint8_t* bytes,
                       std::size_t size);

// Decodes the element's text; white space anywhere is skipped, any other
// character outside the alphabet gives E_FAIL.
HRESULT GetBinaryValue(xmlNodePtr element, std::vector<std::uint8_t>& bytes);

}  // namespace platform::xml
