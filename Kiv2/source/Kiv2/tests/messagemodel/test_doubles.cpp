/*
 * Supplies the parts of the test elements that are defined out of line, and the two class tables
 * that the registration objects enter into the process when constructed. Each XML map is a
 * function-local static, built on the first call and handed out again on later ones. The command's
 * save and CID getter read the public switches at each call, so a test can flip them on a live
 * object.
 */
#include "test_doubles.h"

namespace doubles {

XmlPropMapEntry* CCommandDouble::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ElementXmlRows(), std::array{XmlMemberRow(u"@CID", ZL_XML_MEMBER_OFFSET(CCommandDouble, cid_),
                                                sizeof(LONG), VT_I4)});
  return XmlPropMapOf(map, count);
}

HRESULT CCommandDouble::SaveToStream(IStream* stream) {
  // kEmpty reports success without touching the stream, so the caller sees S_OK and no bytes.
  // kNormal leaves the switch and goes on to the base's save.
  switch (streamSave) {
    case StreamSave::kFail:
      return E_ACCESSDENIED;
    case StreamSave::kEmpty:
      return S_OK;
    case StreamSave::kNormal:
      break;
  }
  return CZLCAPersistentElementImpl::SaveToStream(stream);
}

HRESULT CCommandDouble::get_CID(LONG* value) {
  // The pointer is checked first, so null gives E_POINTER even while failCid is set.
  if (!value) return E_POINTER;
  if (failCid) return E_UNEXPECTED;
  *value = cid_;
  return S_OK;
}

HRESULT CCommandDouble::put_CID(LONG value) {
  cid_ = value;
  return S_OK;
}

XmlPropMapEntry* CParameterDouble::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ElementXmlRows());
  return XmlPropMapOf(map, count);
}

XmlPropMapEntry* COutsider::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ElementXmlRows());
  return XmlPropMapOf(map, count);
}

namespace {

const platform::ClassEntry kDoubles[] = {
    platform::ClassEntryFor<CCommandDouble>(CLSID_CommandDouble),
    platform::ClassEntryFor<CParameterDouble>(CLSID_ParameterDouble),
    platform::ClassEntryFor<COutsider>(CLSID_Outsider),
};

const platform::ClassEntry kFailingResponses[] = {
    platform::ClassEntryFor<CFailingResponse>(CLSID_CXResponse),
};

}  // namespace

Registration::Registration() { registration_.Register(kDoubles); }

FailingResponses::FailingResponses() { registration_.Register(kFailingResponses); }

}  // namespace doubles
