// CXCommand: the unit in which every request travels and its answer comes
// back: type, text, language, target moniker, ids, numbered parameter sets
// created on demand, a schema and the nested response.
#pragma once

#include "CZLCAPersistentElementImpl.h"
#include "CZLNumberedSets.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

class CXCommand : public CZLCAPersistentElementImpl<CXCommand, IZLCACommand>,
                  public platform::ProvideClassInfo2Impl<zl_typeinfo::CXCommand> {
 public:
  static constexpr bool kAggregatable = true;
  static constexpr OLECHAR kTypename[] = u"Command";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCACommand>(),
        Interface<IZLCAElement, IZLCACommand>(),
        Interface<IDispatch, IZLCACommand>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IZLAttributes>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IPersistFile>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CXCommand; }
  static const OLECHAR* XmlTagName() noexcept { return u"Command"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // CID 0, Wait -1 and a response; a response that cannot be made leaves
  // the command without one, which every member copes with.
  HRESULT FinalConstruct() noexcept;

  // ---- IZLCACommand ----
  HRESULT get_Object(BSTR* value) override { return GetText(object_, value); }
  HRESULT put_Object(BSTR value) override { return PutText(object_, value); }
  HRESULT get_CID(LONG* value) override { return GetLong(cid_, value); }
  HRESULT put_CID(LONG value) override { return PutLong(cid_, value); }
  HRESULT get_Wait(LONG* value) override { return GetLong(wait_, value); }
  HRESULT put_Wait(LONG value) override { return PutLong(wait_, value); }
  HRESULT get_Response(IZLCAResponse** response) override;
  HRESULT get_Params(IZLCAParameters** params) override;
  HRESULT get_ParamsSet(LONG set, IZLCAParameters** params) override;
  HRESULT get_CommandType(ZLCACommandType* type) override;
  HRESULT put_CommandType(ZLCACommandType type) override;
  HRESULT get_CommandText(BSTR* value) override { return GetText(text_, value); }
  HRESULT put_CommandText(BSTR value) override { return PutText(text_, value); }
  HRESULT get_CommandLanguage(ZLCACommandLanguage* language) override;
  HRESULT put_CommandLanguage(ZLCACommandLanguage language) override;
  HRESULT get_Param(LONG set, BSTR name, IZLCAParameter** param) override;
  HRESULT put_Param(LONG set, BSTR name, IZLCAParameter* param) override;
  HRESULT get_ParamByIndex(LONG set, LONG index, IZLCAParameter** param) override;
  HRESULT put_ParamByIndex(LONG set, LONG index, IZLCAParameter* param) override;
  HRESULT get_ParamCount(LONG set, LONG* count) override;
  HRESULT get_ParamValue(LONG set, BSTR name, VARIANT* value) override;
  HRESULT put_ParamValue(LONG set, BSTR name, VARIANT value) override;
  HRESULT get_ParamSets(LONG* count) override;
  HRESULT get_Schema(IZLCASchema** schema) override;
  HRESULT put_Schema(IZLCASchema* schema) override;
  HRESULT get_ResponseValue(LONG set, BSTR name, VARIANT* value) override;
  HRESULT put_ResponseValue(LONG set, BSTR name, VARIANT value) override;
  HRESULT get_ResponseCode(LONG* code) override;
  HRESULT put_ResponseCode(LONG code) override;
  HRESULT get_ResponseSets(LONG* count) override;
  HRESULT RemoveParam(LONG set, BSTR name) override;
  HRESULT RemoveParams(LONG set) override;
  HRESULT Compile(BSTR* message) override { return message ? S_OK : E_POINTER; }

  // The description, then the parameters of set 0 position by position.
  HRESULT CopyTypeInfo(IZLCAElement* source) override;

  // ---- the XML and stream forms: the map, then the parameter sets ----
  using CZLCAPersistentElementImpl::Load;
  using CZLCAPersistentElementImpl::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT SaveToStream(IStream* stream);
  HRESULT LoadFromStream(IStream* stream);

 private:
  // The set numbered `set`; null when there is none (and none is made).
  platform::ComPtr<IZLCAParameters> Set(LONG set, bool create);

  platform::Bstr object_;
  LONG volatile cid_ = 0;
  LONG volatile wait_ = -1;
  platform::ComPtr<IZLCAResponse> response_;
  LONG commandType_ = ZLCACmdQuery;
  LONG commandLanguage_ = ZLCACmdLangNone;
  platform::Bstr text_;
  platform::ComPtr<IZLCASchema> schema_;
  CZLNumberedSets<IZLCAParameters> sets_{CLSID_CXParams};
};
