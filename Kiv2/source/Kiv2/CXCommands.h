// CXCommands: the ordered commands of a message, each with a command id
// unique within the collection.
#pragma once

#include "CZLCAElementsImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

// Passes itself to the base as a template argument, so the base can reach the static item rules
// and BeforeAdd by name, without virtual calls.
class CXCommands : public CZLCAElementsImpl<CXCommands, IZLCACommands>,
                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CXCommands> {
 public:
  // CXElements uses this same type name; the XML tag name is what differs between the two.
  static constexpr OLECHAR kTypename[] = u"Elements";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // A second argument names the base through which an interface is reached. IPersist needs one
    // because both IPersistStreamInit and IPersistFile derive from it, which makes a direct
    // conversion ambiguous.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCACommands>(),
        Interface<IZLCAElements, IZLCACommands>(),
        Interface<IZLCAElement, IZLCACommands>(),
        Interface<IDispatch, IZLCACommands>(),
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

  static const CLSID& XmlClsid() noexcept { return CLSID_CXCommands; }
  static const OLECHAR* XmlTagName() noexcept { return u"Commands"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // Has to agree with ItemIid and ItemClasses: CommandAt casts on the strength of items being
  // commands.
  static const CLSID* ItemClass() noexcept { return &CLSID_CXCommand; }
  static const IID& ItemIid() noexcept { return IID_IZLCACommand; }
  static const CZLAllowedClasses& ItemClasses() noexcept;

  // Gives the command the next id: the highest id held, from 0, plus one.
  HRESULT BeforeAdd(IZLCAElement* command) noexcept;

  // ---- IZLCACommands ----
  HRESULT get_Command(LONG index, IZLCACommand** command) override;
  HRESULT GetCommandByID(VARIANT id, IZLCACommand** command) override;
  HRESULT GetCommandByName(BSTR name, IZLCACommand** command) override;
  HRESULT GetCommandByCID(LONG cid, IZLCACommand** command) override;
  HRESULT RemoveCommandByCID(LONG cid) override;

 private:
  // Borrowed pointer, with no reference added. The cast is unchecked, so the position must be in
  // range; callers that walk the list test the slot for null first.
  IZLCACommand* CommandAt(size_t position) const noexcept {
    return static_cast<IZLCACommand*>(items_[position].Get());
  }
};
