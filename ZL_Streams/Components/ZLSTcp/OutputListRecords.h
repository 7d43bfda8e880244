// The saved forms of a network stream's output list (the TCP and UDP
// streams keep theirs alike). XML: an "OutputList" element under the
// stream's own element, one "Output" per entry with "output_index" from 1
// and "Value". Binary: the count, then each text as its byte count (the
// terminator included; 0 and nothing more for an empty entry), its UTF-16
// characters and a 2-byte terminator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/xmldom.h"

namespace output_list {

// The first element child of `parent` whose name (without prefix) is `name`.
platform::ComPtr<IXMLDOMElement> ChildElement(IXMLDOMNode* parent,
                                              std::u16string_view name) noexcept;

// Appends the list under `parent`; nothing for an empty list.
HRESULT SaveXml(IXMLDOMElement* parent, const std::vector<std::u16string>& outputs) noexcept;
// The entries under `parent`'s "OutputList" in document order (the index
// only says which elements count). An entry whose value cannot be read ends
// the list with that failure; what was read before it is kept.
HRESULT LoadXml(IXMLDOMElement* parent, std::vector<std::u16string>& outputs) noexcept;

HRESULT SaveBinary(IStream* stream, const std::vector<std::u16string>& outputs) noexcept;
// More than `maxCount` entries is E_UNEXPECTED; a record that runs past the
// stream's end E_FAIL.
HRESULT LoadBinary(IStream* stream, ULONG maxCount, std::vector<std::u16string>& outputs) noexcept;

}  // namespace output_list
