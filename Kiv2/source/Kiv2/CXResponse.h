// CXResponse: the answer part of a command: a code, a category, a partial
// flag and numbered value sets created on demand.
#pragma once

#include "CZLCAPersistentElementImpl.h"
#include "CZLNumberedSets.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

// The three numbers are plain members reached through the base's helpers, while the values live in
// `sets_`, whose numbers the callers choose. A set is an IZLCAValues collection, so most value
// methods only pick the set and forward the call to it.
class CXResponse : public CZLCAPersistentElementImpl<CXResponse, IZLCAResponse>,
                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CXResponse> {
 public:
  static constexpr OLECHAR kTypename[] = u"Response";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // Static, because the span handed back refers to this table and does not own it.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAResponse>(),
        Interface<IZLCAElement, IZLCAResponse>(),
        Interface<IDispatch, IZLCAResponse>(),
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

  static const CLSID& XmlClsid() noexcept { return CLSID_CXResponse; }
  static const OLECHAR* XmlTagName() noexcept { return u"Response"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // ---- IZLCAResponse ----
  HRESULT get_Code(LONG* value) override { return GetLong(code_, value); }
  HRESULT put_Code(LONG value) override { return PutLong(code_, value); }
  HRESULT get_Category(LONG* value) override { return GetLong(category_, value); }
  HRESULT put_Category(LONG value) override { return PutLong(category_, value); }
  HRESULT get_Partial(LONG* value) override { return GetLong(partial_, value); }
  // The flag is a LONG and is stored as given, so it is not reduced to 0 or 1.
  HRESULT put_Partial(LONG value) override { return PutLong(partial_, value); }
  // Gives set 0 and creates it if needed, for callers that work with just one set.
  HRESULT get_Values(IZLCAValues** values) override;
  HRESULT get_ValueSets(LONG* count) override;
  // Does not create a set, so asking for an unused number leaves the response unchanged.
  HRESULT get_ValuesSet(LONG set, IZLCAValues** values) override;
  HRESULT get_ValueCount(LONG set, LONG* count) override;
  HRESULT get_Value(LONG set, BSTR name, IZLCAValue** value) override;
  // Creates the set when it is missing; of the other value setters, put_ValueVar does so too, but
  // put_ValueByIndex does not.
  HRESULT put_Value(LONG set, BSTR name, IZLCAValue* value) override;
  HRESULT get_ValueByIndex(LONG set, LONG index, IZLCAValue** value) override;
  HRESULT put_ValueByIndex(LONG set, LONG index, IZLCAValue* value) override;
  HRESULT get_ValueVar(LONG set, BSTR name, VARIANT* value) override;
  HRESULT put_ValueVar(LONG set, BSTR name, VARIANT value) override;
  // A negative `set` removes the name from all sets.
  HRESULT RemoveValue(LONG set, BSTR name) override;
  HRESULT RemoveValues(LONG set) override;

  // ---- the XML and stream forms: the map, then the value sets ----
  using CZLCAPersistentElementImpl::Load;
  using CZLCAPersistentElementImpl::Save;
  // Declaring these two would hide the base's other Save and Load overloads, which is why the
  // using declarations above bring them back.
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  // Not an override: it writes the base's stream form and appends the sets, so data written here
  // must be read with LoadFromStream.
  HRESULT SaveToStream(IStream* stream);
  HRESULT LoadFromStream(IStream* stream);

 private:

  // The set numbered `set`, never created; null when there is none.
  platform::ComPtr<IZLCAValues> Existing(LONG set);
  // Finds the set or creates it; on null, `hr` holds the reason.
  platform::ComPtr<IZLCAValues> Created(LONG set, HRESULT& hr);

  LONG volatile code_ = 0;
  LONG volatile category_ = 0;
  LONG volatile partial_ = 0;
  // New sets are made from CLSID_CXValues. The property methods reach this member under the object
  // lock.
  CZLNumberedSets<IZLCAValues> sets_{CLSID_CXValues};
};
