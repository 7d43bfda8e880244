/*
 * Holds the properties of one schema node and describes them to XML persistence. Each accessor
 * works under the object's lock, and the element type set by the schema decides whether the data
 * type can be changed.
 */
#include "CXSchemaElement.h"

using platform::CriticalSectionLock;

XmlPropMapEntry* CXSchemaElement::GetXmlPropMap(ULONG* count) noexcept {
  // Rows address members by offset, size and variant type, so a member whose type changes needs
  // its row changed too. The map is built once and shared by all instances.
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"@Name", ZL_XML_MEMBER_OFFSET(CXSchemaElement, name_), sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"@displayName", ZL_XML_MEMBER_OFFSET(CXSchemaElement, displayName_),
                   sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"@elemType", ZL_XML_MEMBER_OFFSET(CXSchemaElement, elementType_), sizeof(LONG),
                   VT_I4),
      XmlMemberRow(u"@occurs", ZL_XML_MEMBER_OFFSET(CXSchemaElement, occurrence_), sizeof(LONG),
                   VT_I4),
      XmlMemberRow(u"@MIMEType", ZL_XML_MEMBER_OFFSET(CXSchemaElement, mimeType_), sizeof(BSTR),
                   VT_BSTR),
      XmlMemberRow(u"@dataType", ZL_XML_MEMBER_OFFSET(CXSchemaElement, dataType_), sizeof(LONG),
                   VT_I4),
      XmlPageRow(&CLSID_CPPSchemaElem),
  });
  return XmlPropMapOf(map, count);
}

// Sets the type alone; the data type of a record has to be set by a put_DataType call afterwards.
void CXSchemaElement::SetElementType(ZLCASchemaElemType type) noexcept {
  CriticalSectionLock lock(ObjectLock());
  elementType_ = type;
}

HRESULT CXSchemaElement::put_Name(BSTR value) {
  CriticalSectionLock lock(ObjectLock());
  return PutText(name_, value);
}

HRESULT CXSchemaElement::get_Name(BSTR* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  return name_.CopyTo(value);
}

HRESULT CXSchemaElement::put_DisplayName(BSTR value) {
  CriticalSectionLock lock(ObjectLock());
  return PutText(displayName_, value);
}

HRESULT CXSchemaElement::get_DisplayName(BSTR* value) {
  CriticalSectionLock lock(ObjectLock());
  // A null string has length 0 and also falls back to the name. get_Name takes the same lock
  // again, which a critical section allows its owner, and checks the pointer itself.
  if (SysStringLen(displayName_.Get()) == 0) return get_Name(value);
  if (!value) return E_POINTER;
  return displayName_.CopyTo(value);
}

HRESULT CXSchemaElement::put_DataType(LONG value) {
  CriticalSectionLock lock(ObjectLock());
  // A record refuses each value, even VT_RECORD, with E_UNEXPECTED, yet the call still sets the
  // member to VT_RECORD.
  if (elementType_ == ZLCAElementRecord) {
    dataType_ = VT_RECORD;
    return E_UNEXPECTED;
  }
  dataType_ = value;
  return S_OK;
}

HRESULT CXSchemaElement::get_DataType(LONG* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *value = dataType_;
  return S_OK;
}

HRESULT CXSchemaElement::put_Occurrence(ZLCASchemaOccurs value) {
  CriticalSectionLock lock(ObjectLock());
  // Stored as given, without a range check.
  occurrence_ = value;
  return S_OK;
}

HRESULT CXSchemaElement::get_Occurrence(ZLCASchemaOccurs* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *value = static_cast<ZLCASchemaOccurs>(occurrence_);
  return S_OK;
}
