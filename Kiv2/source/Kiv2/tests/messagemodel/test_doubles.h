// Test classes registered in the test process: a command and a parameter
// whose failures can be switched on, a response that cannot be created, and
// an element class that no collection may create from a file.
#pragma once

#include <atomic>

#include "CZLCAPersistentElementImpl.h"
#include "Kiv2.h"
#include "platform/guid.h"
#include "platform/object.h"

namespace doubles {

// The three identifiers differ only in their second group, 0001 to 0003.
inline constexpr CLSID CLSID_Outsider = platform::MakeGuid("7D0E5A11-0001-4C2B-9D3E-5F6A7B8C9D0E");
inline constexpr CLSID CLSID_CommandDouble =
    platform::MakeGuid("7D0E5A11-0002-4C2B-9D3E-5F6A7B8C9D0E");
inline constexpr CLSID CLSID_ParameterDouble =
    platform::MakeGuid("7D0E5A11-0003-4C2B-9D3E-5F6A7B8C9D0E");

// A command whose CID getter or stream save can fail; the rest of its
// interface is not used.
class CCommandDouble : public CZLCAPersistentElementImpl<CCommandDouble, IZLCACommand> {
 public:
  static constexpr OLECHAR kTypename[] = u"Command";
  // Counts the live objects: the constructor adds one and the destructor takes one away, so
  // comparing the count before and after a step shows a command that was not released.
  static inline std::atomic<int> instances{0};
  CCommandDouble() { ++instances; }
  ~CCommandDouble() { --instances; }

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The table has static storage, so the span stays valid after the call returns. An entry with
    // two types names the interface through which the first one is reached.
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
  // The class has a CLSID of its own, although its tag and type name are plain "Command"; a form
  // that names this CLSID needs the double's registration to be in place.
  static const CLSID& XmlClsid() noexcept { return CLSID_CommandDouble; }
  static const OLECHAR* XmlTagName() noexcept { return u"Command"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // How its stream save behaves: normally, failing, or writing nothing.
  enum class StreamSave { kNormal, kFail, kEmpty };
  // A new double behaves normally; a test sets the two switches on the object itself, so other
  // commands are not affected.
  StreamSave streamSave = StreamSave::kNormal;
  bool failCid = false;
  HRESULT SaveToStream(IStream* stream);

  HRESULT get_CID(LONG* value) override;
  HRESULT put_CID(LONG value) override;

  // From here to Compile each member answers E_NOTIMPL and leaves its out parameter untouched, so
  // code under test that strays into one meets a failure instead of an invented value.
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
  // The "@CID" row in GetXmlPropMap reaches this field by its offset, with sizeof(LONG) and VT_I4.
  // A change of its type has to be made in that row too.
  LONG cid_ = 0;
};

// A persistent element outside every set the collections may create.
class COutsider : public CZLCAPersistentElementImpl<COutsider, IZLCAElement> {
 public:
  static constexpr OLECHAR kTypename[] = u"Outsider";
  // Goes up at each construction and is not lowered again, unlike CCommandDouble::instances. An
  // object that was created and dropped at once therefore still shows, which is what a check for
  // "was not created at all" needs.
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

// A parameter whose stream save fails.
class CParameterDouble : public CZLCAPersistentElementImpl<CParameterDouble, IZLCAParameter> {
 public:
  static constexpr OLECHAR kTypename[] = u"Param";
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAParameter>(),
        Interface<IZLCAElement, IZLCAParameter>(),
        Interface<IDispatch, IZLCAParameter>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IZLAttributes>(),
    };
    return map;
  }
  static const CLSID& XmlClsid() noexcept { return CLSID_ParameterDouble; }
  static const OLECHAR* XmlTagName() noexcept { return u"Param"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  // Refuses before anything is written; this failure has no switch, so a collection holding such a
  // parameter meets it at each stream save.
  HRESULT SaveToStream(IStream*) { return E_ACCESSDENIED; }
  // Reports success without writing the VARIANT, so the caller keeps what it passed in; a null
  // pointer gives E_POINTER.
  HRESULT get_Value(VARIANT* value) override { return value ? S_OK : E_POINTER; }
  HRESULT put_Value(VARIANT) override { return S_OK; }
  HRESULT get_EditValues(IZLCAValues** values) override {
    // Success with a null collection means a parameter without edit values. A null out pointer is
    // accepted as well.
    if (values) *values = nullptr;
    return S_OK;
  }
  HRESULT put_EditValues(IZLCAValues*) override { return S_OK; }
};

// A response class whose every creation fails.
class CFailingResponse : public platform::ComObjectRoot<CFailingResponse>, public IUnknown {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IUnknown>()};
    return map;
  }
  // The refusal comes from constructing the object, not from looking up its class, so the creator
  // gets E_OUTOFMEMORY although the CLSID is registered.
  HRESULT FinalConstruct() noexcept { return E_OUTOFMEMORY; }
};

// Registers CFailingResponse under the response's CLSID while it lives.
class FailingResponses {
 public:
  FailingResponses();

 private:
  // The entry lasts as long as this member, so the scope of the FailingResponses object decides
  // which creations fail.
  platform::ProcessClassRegistration registration_;
};

// Puts the test classes into the process's class table while it lives.
class Registration {
 public:
  Registration();

 private:
  // Has to be alive whenever a double is created by its CLSID, which includes loading one from a
  // saved form.
  platform::ProcessClassRegistration registration_;
};

}  // namespace doubles
