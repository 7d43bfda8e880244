// CXMessage: commands grouped for delivery, with the delivery settings;
// its XML file is the exchange format several deliverables share.
#pragma once

#include "CZLCAPersistentElementImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

class CXMessage : public CZLCAPersistentElementImpl<CXMessage, IZLCAMessage>,
                  public platform::ProvideClassInfo2Impl<zl_typeinfo::CXMessage> {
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
        Interface<ISpecifyPropertyPages>(),
        Interface<IPersistFile>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CXMessage; }
  static const OLECHAR* XmlTagName() noexcept { return u"Message"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // The collection, owned for the message's whole life, names the message
  // as its owner; at the end the message takes that name back from the
  // collection and from every command that still carries it.
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLCAMessage ----
  HRESULT get_Source(BSTR* value) override { return GetText(source_, value); }
  HRESULT put_Source(BSTR value) override { return PutText(source_, value); }
  HRESULT get_Async(VARIANT_BOOL* value) override { return GetFlag(async_, value); }
  HRESULT put_Async(VARIANT_BOOL value) override { return PutFlag(async_, value); }
  HRESULT get_Priority(LONG* value) override { return GetLong(priority_, value); }
  HRESULT put_Priority(LONG value) override { return PutLong(priority_, value); }
  HRESULT get_Timeout(LONG* value) override { return GetLong(timeout_, value); }
  HRESULT put_Timeout(LONG value) override { return PutLong(timeout_, value); }
  HRESULT get_UpdateRenewsTimeout(VARIANT_BOOL* value) override { return GetFlag(renews_, value); }
  HRESULT put_UpdateRenewsTimeout(VARIANT_BOOL value) override { return PutFlag(renews_, value); }
  HRESULT get_Category(BSTR* value) override { return GetText(category_, value); }
  HRESULT put_Category(BSTR value) override { return PutText(category_, value); }
  HRESULT get_Commands(IZLCACommands** commands) override;
  HRESULT get_CommandCount(LONG* count) override;
  HRESULT get_CommandByName(BSTR name, IZLCACommand** command) override;
  HRESULT get_CommandByIndex(LONG index, IZLCACommand** command) override;
  HRESULT get_CommandByID(VARIANT id, IZLCACommand** command) override;
  HRESULT get_CommandByCID(LONG cid, IZLCACommand** command) override;
  HRESULT RemoveCommand(IZLCACommand* command) override;
  HRESULT RemoveCommandByIndex(LONG index) override;
  HRESULT RemoveCommandByID(VARIANT id) override;
  HRESULT RemoveCommandByCID(LONG cid) override;
  HRESULT RemoveCommandByName(BSTR name) override;
  HRESULT RemoveAllCommands() override;
  HRESULT AddCommand(IZLCACommand* command) override;
  HRESULT InsertCommand(LONG, IZLCACommand*) override { return E_NOTIMPL; }
  HRESULT SaveToXmlFile(VARIANT destination) override;
  HRESULT LoadFromXmlFile(VARIANT source) override;
  HRESULT Clear() override;

 private:
  HRESULT GetFlag(const VARIANT_BOOL& field, VARIANT_BOOL* value);
  HRESULT PutFlag(VARIANT_BOOL& field, VARIANT_BOOL value);
  // The delivery settings back to their first values, the commands gone.
  HRESULT Reset();
  // Calls `f` on the collection under the message's lock; E_POINTER
  // without one.
  template <class F>
  HRESULT WithCommands(F&& f) {
    platform::CriticalSectionLock lock(ObjectLock());
    return commands_ ? f(commands_.Get()) : E_POINTER;
  }

  platform::Bstr source_;
  VARIANT_BOOL async_ = VARIANT_FALSE;
  LONG volatile priority_ = 500;
  LONG volatile timeout_ = 60000;
  VARIANT_BOOL renews_ = VARIANT_FALSE;
  platform::Bstr category_;
  platform::ComPtr<IZLCACommands> commands_;
  platform::ComPtr<IUnknown> marshaler_;  // created as the class asks; never handed out
};
