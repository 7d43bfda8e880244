// Stand-ins for the command and message classes, registered in the test
// process under their own CLSIDs, and an element class that no collection
// may create from a file.
#pragma once

#include <atomic>

#include "CZLCAPersistentElementImpl.h"
#include "Kiv2.h"
#include "platform/guid.h"
#include "platform/object.h"

namespace doubles {

inline constexpr CLSID CLSID_Outsider = platform::MakeGuid("7D0E5A11-0001-4C2B-9D3E-5F6A7B8C9D0E");

// A command: an element with a CID; the rest of its interface is not used.
class CCommandDouble : public CZLCAPersistentElementImpl<CCommandDouble, IZLCACommand> {
 public:
  static constexpr OLECHAR kTypename[] = u"Command";
  static inline std::atomic<int> instances{0};
  CCommandDouble() { ++instances; }
  ~CCommandDouble() { --instances; }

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
    };
    return map;
  }
  static const CLSID& XmlClsid() noexcept { return CLSID_CXCommand; }
  static const OLECHAR* XmlTagName() noexcept { return u"Command"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // How its stream save behaves: normally, failing, or writing nothing.
  enum class StreamSave { kNormal, kFail, kEmpty };
  StreamSave streamSave = StreamSave::kNormal;
  bool failCid = false;
  HRESULT SaveToStream(IStream* stream);

  HRESULT get_CID(LONG* value) override;
  HRESULT put_CID(LONG value) override;

  HRESULT get_Object(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Object(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Wait(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Wait(LONG) override { return E_NOTIMPL; }
  HRESULT get_Response(IZLCAResponse**) override { return E_NOTIMPL; }
  HRESULT get_Params(IZLCAParameters**) override { return E_NOTIMPL; }
  HRESULT get_ParamsSet(LONG, IZLCAParameters**) override { return E_NOTIMPL; }
  HRESULT get_CommandType(ZLCACommandType*) override { return E_NOTIMPL; }
  HRESULT put_CommandType(ZLCACommandType) override { return E_NOTIMPL; }
  HRESULT get_CommandText(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_CommandText(BSTR) override { return E_NOTIMPL; }
  HRESULT get_CommandLanguage(ZLCACommandLanguage*) override { return E_NOTIMPL; }
  HRESULT put_CommandLanguage(ZLCACommandLanguage) override { return E_NOTIMPL; }
  HRESULT get_Param(LONG, BSTR, IZLCAParameter**) override { return E_NOTIMPL; }
  HRESULT put_Param(LONG, BSTR, IZLCAParameter*) override { return E_NOTIMPL; }
  HRESULT get_ParamByIndex(LONG, LONG, IZLCAParameter**) override { return E_NOTIMPL; }
  HRESULT put_ParamByIndex(LONG, LONG, IZLCAParameter*) override { return E_NOTIMPL; }
  HRESULT get_ParamCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT get_ParamValue(LONG, BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT put_ParamValue(LONG, BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT get_ParamSets(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Schema(IZLCASchema**) override { return E_NOTIMPL; }
  HRESULT put_Schema(IZLCASchema*) override { return E_NOTIMPL; }
  HRESULT get_ResponseValue(LONG, BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT put_ResponseValue(LONG, BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT get_ResponseCode(LONG*) override { return E_NOTIMPL; }
  HRESULT put_ResponseCode(LONG) override { return E_NOTIMPL; }
  HRESULT get_ResponseSets(LONG*) override { return E_NOTIMPL; }
  HRESULT RemoveParam(LONG, BSTR) override { return E_NOTIMPL; }
  HRESULT RemoveParams(LONG) override { return E_NOTIMPL; }
  HRESULT Compile(BSTR*) override { return E_NOTIMPL; }

 private:
  LONG cid_ = 0;
};

// A message: only its element side and its reference count are used.
class CMessageDouble : public CZLCAPersistentElementImpl<CMessageDouble, IZLCAMessage> {
 public:
  static constexpr OLECHAR kTypename[] = u"Message";
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAMessage>(),
        Interface<IZLCAElement, IZLCAMessage>(),
        Interface<IDispatch, IZLCAMessage>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IZLAttributes>(),
    };
    return map;
  }
  static const CLSID& XmlClsid() noexcept { return CLSID_CXMessage; }
  static const OLECHAR* XmlTagName() noexcept { return u"Message"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  HRESULT get_Source(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Source(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Async(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Async(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Priority(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Priority(LONG) override { return E_NOTIMPL; }
  HRESULT get_Timeout(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Timeout(LONG) override { return E_NOTIMPL; }
  HRESULT get_UpdateRenewsTimeout(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_UpdateRenewsTimeout(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Category(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Commands(IZLCACommands**) override { return E_NOTIMPL; }
  HRESULT get_CommandCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_CommandByName(BSTR, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT get_CommandByIndex(LONG, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT get_CommandByID(VARIANT, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT get_CommandByCID(LONG, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT RemoveCommand(IZLCACommand*) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByIndex(LONG) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByID(VARIANT) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByCID(LONG) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByName(BSTR) override { return E_NOTIMPL; }
  HRESULT RemoveAllCommands() override { return E_NOTIMPL; }
  HRESULT AddCommand(IZLCACommand*) override { return E_NOTIMPL; }
  HRESULT InsertCommand(LONG, IZLCACommand*) override { return E_NOTIMPL; }
  HRESULT SaveToXmlFile(VARIANT) override { return E_NOTIMPL; }
  HRESULT LoadFromXmlFile(VARIANT) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
};

// A persistent element outside every set the collections may create.
class COutsider : public CZLCAPersistentElementImpl<COutsider, IZLCAElement> {
 public:
  static constexpr OLECHAR kTypename[] = u"Outsider";
  static inline std::atomic<int> created{0};
  COutsider() { ++created; }
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAElement>(),
        Interface<IDispatch, IZLCAElement>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IZLAttributes>(),
    };
    return map;
  }
  static const CLSID& XmlClsid() noexcept { return CLSID_Outsider; }
  static const OLECHAR* XmlTagName() noexcept { return u"Outsider"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
};

// Puts the three classes into the process's class table while it lives.
class Registration {
 public:
  Registration();

 private:
  platform::ProcessClassRegistration registration_;
};

}  // namespace doubles
