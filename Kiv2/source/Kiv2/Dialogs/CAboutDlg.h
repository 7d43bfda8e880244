// CAboutDlg: the core's about box, offered to hosts through IKiv2Dialog.
#pragma once

#include <span>

#include "Kiv2.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class CAboutDlg : public platform::ComObjectRoot<CAboutDlg>,
                  public IKiv2Dialog,
                  public platform::ProvideClassInfo2Impl<zl_typeinfo::CAboutDlg> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Dialog>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
        Interface<IProvideClassInfo2>(),
    };
    return map;
  }

  // ---- IKiv2Dialog ----
  // The count and the objects are not used: the box shows the core itself.
  HRESULT Open(HWND hwndParent, ULONG count, IUnknown** objects) override;
};
