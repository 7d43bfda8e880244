// CKiv2ManagerObjectImpl<T, I, Coclass, SourceIid>: the manager form of the
// object base, for a container that is also the event source of a
// dispinterface (the driver manager). Besides the object base's interfaces it
// answers IProvideClassInfo2 (first in its table) and IConnectionPointContainer
// with one point for `SourceIid`; its children are kept in "Drivers" and it
// has no file type. Nothing of the object base fires on the point: the class
// raises its own events there.
//
// The object base itself is the task-manager form when the class gives a file
// pattern and the driver form when it gives none.
#pragma once

#include "CKiv2ObjectImpl.h"
#include "platform/connectionpoints.h"

template <class T, class I, const platform::TypeInfoObject& Coclass, const IID& SourceIid>
class CKiv2ManagerObjectImpl : public CKiv2ObjectImpl<T, I, Coclass>,
                               public platform::ConnectionPointContainerImpl {
  using Root = platform::ComObjectRoot<T>;
  using Base = CKiv2ObjectImpl<T, I, Coclass>;

 public:
  static const OLECHAR* ChildrenElementName() noexcept { return u"Drivers"; }

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr auto map = Base::ObjectInterfaces(
        std::array{Root::template Interface<IProvideClassInfo2>()},
        std::array{Root::template Interface<IConnectionPointContainer>()});
    return map;
  }

 protected:
  CKiv2ManagerObjectImpl() = default;
  ~CKiv2ManagerObjectImpl() = default;

  platform::ConnectionPoint events_{*this, SourceIid};
};
