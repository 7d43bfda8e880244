/*
 * Implements the schema root, which answers a fixed name and data type and makes the nodes of the
 * tree. A new node is typed, then returned unattached.
 */
#include "CXSchema.h"

#include "CXSchemaElement.h"

XmlPropMapEntry* CXSchema::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"@MIMEType", ZL_XML_MEMBER_OFFSET(CXSchema, mimeType_), sizeof(BSTR), VT_BSTR),
      XmlPageRow(&CLSID_CPPSchema),
  });
  return XmlPropMapOf(map, count);
}

HRESULT CXSchema::get_Name(BSTR* value) {
  if (!value) return E_POINTER;
  *value = SysAllocString(u"Schema");
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CXSchema::get_DataType(LONG* value) {
  if (!value) return E_POINTER;
  *value = VT_RECORD;
  return S_OK;
}

HRESULT CXSchema::CreateElement(ZLCASchemaElemType type, IZLCASchemaElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // Only simple and record nodes can be made; a second root or an untyped node is refused.
  if (type != ZLCAElementSimple && type != ZLCAElementRecord) return E_INVALIDARG;
  platform::ComObject<CXSchemaElement>* node = nullptr;
  if (FAILED(platform::ComObject<CXSchemaElement>::CreateInstance(&node)) || !node) return E_FAIL;
  // Holds the node while it is set up, so it is freed if the final QueryInterface fails.
  platform::ComPtr<IUnknown> hold(static_cast<IZLCASchemaElement*>(node));
  node->SetElementType(type);
  // Must follow SetElementType: for a record, put_DataType stores VT_RECORD but answers
  // E_UNEXPECTED, so the result is ignored.
  if (type == ZLCAElementRecord) node->put_DataType(VT_RECORD);
  return node->QueryInterface(IID_IZLCASchemaElement, reinterpret_cast<void**>(element));
}
