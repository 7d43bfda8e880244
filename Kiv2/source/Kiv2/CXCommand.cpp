/*
 * Implements a command that carries parameter sets, a schema and a response made at construction.
 * Parameter calls take the object lock, find their set and forward to it; apart from get_Params,
 * readers leave a missing set missing, while the put calls ask for it to be created. Response
 * calls forward to response_ under the same lock. Persistence runs in two parts, first what the
 * property map lists, then the parameter sets, which the map does not cover, and loading follows
 * the order of saving.
 */
#include "CXCommand.h"

using platform::ComPtr;
using platform::CriticalSectionLock;

namespace {

// The schema a file names may only be a schema.
constexpr CLSID kSchemaClasses[] = {CLSID_CXSchema};
constexpr CZLAllowedClasses kSchemaAllowed{kSchemaClasses, {}, &IID_IZLCASchema, false};

}  // namespace

// One static table serves every command. Plain members are reached through their offsets, so each
// row's size and variant type must match its member; Schema and Response name IZLCACommand and a
// member id instead.
XmlPropMapEntry* CXCommand::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ElementXmlRows(),
      std::array{
          XmlMemberRow(u"@Object", ZL_XML_MEMBER_OFFSET(CXCommand, object_), sizeof(BSTR), VT_BSTR),
          XmlMemberRow(u"@CID", ZL_XML_MEMBER_OFFSET(CXCommand, cid_), sizeof(LONG), VT_I4),
          XmlMemberRow(u"@Wait", ZL_XML_MEMBER_OFFSET(CXCommand, wait_), sizeof(LONG), VT_I4),
          XmlMemberRow(u"CommandType", ZL_XML_MEMBER_OFFSET(CXCommand, commandType_), sizeof(LONG),
                       VT_I4),
          XmlMemberRow(u"CommandLang", ZL_XML_MEMBER_OFFSET(CXCommand, commandLanguage_),
                       sizeof(LONG), VT_I4),
          XmlMemberRow(u"CommandText", ZL_XML_MEMBER_OFFSET(CXCommand, text_), sizeof(BSTR),
                       VT_BSTR),
          XmlObjectRow(u"Schema", 0x600F, &IID_IZLCACommand, VT_DISPATCH, &CLSID_NULL, true, false,
                       &kSchemaAllowed),
          XmlObjectRow(u"Response", 0x6004, &IID_IZLCACommand, VT_DISPATCH, &CLSID_CXResponse,
                       false, true, nullptr),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CXCommand::FinalConstruct() noexcept {
  const HRESULT hr = CZLCAPersistentElementImpl::FinalConstruct();
  if (FAILED(hr)) return hr;
  cid_ = 0;
  wait_ = -1;
  // The result is not checked: a command without a response is still built, and the response
  // value, code and count methods answer E_POINTER for it.
  CreateResponse(response_.ReleaseAndGetAddressOf());
  return S_OK;
}

// Call with the object lock held. The result of Lookup is dropped, so a null return is the only
// sign of failure, which the callers turn into E_POINTER. The returned pointer holds its own
// reference to the set.
ComPtr<IZLCAParameters> CXCommand::Set(LONG set, bool create) {
  ComPtr<IZLCAParameters> params;
  sets_.Lookup(set, create, params.ReleaseAndGetAddressOf());
  return params;
}

HRESULT CXCommand::get_Response(IZLCAResponse** response) {
  if (!response) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *response = response_.Get();
  if (*response) (*response)->AddRef();
  return S_OK;
}

HRESULT CXCommand::get_Params(IZLCAParameters** params) {
  CriticalSectionLock lock(ObjectLock());
  // Asks for set 0 to be created when absent, so a new command can be filled through this call.
  return sets_.Lookup(0, true, params);
}

HRESULT CXCommand::get_ParamsSet(LONG set, IZLCAParameters** params) {
  if (set < 0) return E_INVALIDARG;
  CriticalSectionLock lock(ObjectLock());
  // Only sets that already exist are handed out: with a count of 2, sets 0 and 1 qualify and 2
  // fails, as does a slot that holds null.
  if (set >= sets_.Count() || !sets_.At(set)) return E_INVALIDARG;
  return sets_.Lookup(set, false, params);
}

HRESULT CXCommand::get_CommandType(ZLCACommandType* type) {
  if (!type) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *type = static_cast<ZLCACommandType>(commandType_);
  return S_OK;
}

HRESULT CXCommand::put_CommandType(ZLCACommandType type) {
  CriticalSectionLock lock(ObjectLock());
  // Kept in the form the property map stores, with no range check: the getter casts back whatever
  // was put.
  commandType_ = type;
  return S_OK;
}

HRESULT CXCommand::get_CommandLanguage(ZLCACommandLanguage* language) {
  if (!language) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *language = static_cast<ZLCACommandLanguage>(commandLanguage_);
  return S_OK;
}

HRESULT CXCommand::put_CommandLanguage(ZLCACommandLanguage language) {
  CriticalSectionLock lock(ObjectLock());
  commandLanguage_ = language;
  return S_OK;
}

HRESULT CXCommand::get_Param(LONG set, BSTR name, IZLCAParameter** param) {
  if (!param) return E_POINTER;
  *param = nullptr;
  CriticalSectionLock lock(ObjectLock());
  // Lookup is told not to create, so asking for a parameter of an absent set adds no empty set to
  // the command.
  const ComPtr<IZLCAParameters> params = Set(set, false);
  if (!params) return E_POINTER;
  return params->get_Param(name, param);
}

HRESULT CXCommand::put_Param(LONG set, BSTR name, IZLCAParameter* param) {
  // Tested before Set, which would otherwise create a set for a call that then stores nothing.
  if (!param) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAParameters> params = Set(set, true);
  if (!params) return E_POINTER;
  return params->put_Param(name, param);
}

HRESULT CXCommand::get_ParamByIndex(LONG set, LONG index, IZLCAParameter** param) {
  if (!param) return E_POINTER;
  *param = nullptr;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAParameters> params = Set(set, false);
  if (!params) return E_POINTER;
  return params->get_ParamByIndex(index, param);
}

HRESULT CXCommand::put_ParamByIndex(LONG set, LONG index, IZLCAParameter* param) {
  if (!param) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAParameters> params = Set(set, true);
  if (!params) return E_POINTER;
  return params->put_ParamByIndex(index, param);
}

HRESULT CXCommand::get_ParamCount(LONG set, LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAParameters> params = Set(set, false);
  if (!params) return E_POINTER;
  return params->get_Count(count);
}

HRESULT CXCommand::get_ParamValue(LONG set, BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAParameters> params = Set(set, false);
  if (!params) return E_POINTER;
  return params->get_ParamValue(name, value);
}

HRESULT CXCommand::put_ParamValue(LONG set, BSTR name, VARIANT value) {
  CriticalSectionLock lock(ObjectLock());
  const ComPtr<IZLCAParameters> params = Set(set, true);
  if (!params) return E_POINTER;
  return params->put_ParamValue(name, value);
}

HRESULT CXCommand::get_ParamSets(LONG* count) {
  if (!count) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *count = sets_.Count();
  return S_OK;
}

HRESULT CXCommand::get_Schema(IZLCASchema** schema) {
  if (!schema) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *schema = schema_.Get();
  if (*schema) (*schema)->AddRef();
  return S_OK;
}

HRESULT CXCommand::put_Schema(IZLCASchema* schema) {
  CriticalSectionLock lock(ObjectLock());
  schema_ = schema;
  return S_OK;
}

HRESULT CXCommand::get_ResponseValue(LONG set, BSTR name, VARIANT* value) {
  CriticalSectionLock lock(ObjectLock());
  return response_ ? response_->get_ValueVar(set, name, value) : E_POINTER;
}

HRESULT CXCommand::put_ResponseValue(LONG set, BSTR name, VARIANT value) {
  CriticalSectionLock lock(ObjectLock());
  return response_ ? response_->put_ValueVar(set, name, value) : E_POINTER;
}

HRESULT CXCommand::get_ResponseCode(LONG* code) {
  CriticalSectionLock lock(ObjectLock());
  return response_ ? response_->get_Code(code) : E_POINTER;
}

HRESULT CXCommand::put_ResponseCode(LONG code) {
  CriticalSectionLock lock(ObjectLock());
  return response_ ? response_->put_Code(code) : E_POINTER;
}

HRESULT CXCommand::get_ResponseSets(LONG* count) {
  CriticalSectionLock lock(ObjectLock());
  return response_ ? response_->get_ValueSets(count) : E_POINTER;
}

HRESULT CXCommand::RemoveParam(LONG set, BSTR name) {
  CriticalSectionLock lock(ObjectLock());
  if (set >= 0) {
    const ComPtr<IZLCAParameters> params = Set(set, false);
    if (!params) return E_POINTER;
    return params->Remove(name);
  }
  // A negative set number sweeps the name out of every set. Empty slots are skipped and the single
  // results dropped, so the sweep answers S_OK even when no set has the name.
  for (LONG i = 0; i < sets_.Count(); ++i) {
    if (IZLCAParameters* params = sets_.At(i)) params->Remove(name);
  }
  return S_OK;
}

HRESULT CXCommand::RemoveParams(LONG set) {
  CriticalSectionLock lock(ObjectLock());
  return sets_.Remove(set);
}

HRESULT CXCommand::CopyTypeInfo(IZLCAElement* source) {
  HRESULT hr = CZLCAElementImpl::CopyTypeInfo(source);
  if (FAILED(hr)) return hr;
  ComPtr<IZLCACommand> command;
  // The base part is copied by now; S_FALSE says that the source was no command and gave no
  // parameters.
  if (FAILED(source->QueryInterface(IID_IZLCACommand, command.ReleaseAndGetVoidAddressOf())))
    return S_FALSE;
  // A failed count leaves 0, so a source without set 0 copies no parameters and still succeeds.
  LONG count = 0;
  command->get_ParamCount(0, &count);
  // Parameters pair up by position in set 0, not by name, and this command must already have them.
  // With 3 in the source and 2 here, 0 and 1 are copied and 2 ends in E_POINTER, leaving the first
  // two changed.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCAParameter> from;
    ComPtr<IZLCAParameter> own;
    command->get_ParamByIndex(0, i, from.ReleaseAndGetAddressOf());
    get_ParamByIndex(0, i, own.ReleaseAndGetAddressOf());
    if (!from || !own) return E_POINTER;
    hr = own->CopyTypeInfo(ComPtr<IZLCAElement>(from.Get()).Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CXCommand::Save(ULONG flags, IUnknown* node) {
  CriticalSectionLock lock(ObjectLock());
  const HRESULT hr = IZLXmlPersistImpl::Save(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  return sets_.SaveXml(element.Get(), u"ParamSets");
}

HRESULT CXCommand::Load(ULONG flags, IUnknown* node) {
  CriticalSectionLock lock(ObjectLock());
  // Cleared before the base load, so parameters of the former content do not mix with the new; a
  // load that fails in the base leaves the command without its old sets.
  sets_.Clear();
  const HRESULT hr = IZLXmlPersistImpl::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  return sets_.LoadXml(element.Get(), u"ParamSets");
}

HRESULT CXCommand::SaveToStream(IStream* stream) {
  if (!stream) return E_POINTER;
  // FALSE asks the base not to clear the dirty state. The sets follow the mapped part directly,
  // and LoadFromStream has to read the two parts back in this order.
  const HRESULT hr = IZLXmlPersistImpl::Save(stream, FALSE);
  if (FAILED(hr)) return hr;
  return sets_.SaveStream(stream);
}

HRESULT CXCommand::LoadFromStream(IStream* stream) {
  if (!stream) return E_POINTER;
  sets_.Clear();
  const HRESULT hr = IZLXmlPersistImpl::Load(stream);
  if (FAILED(hr)) return hr;
  return sets_.LoadStream(stream);
}
