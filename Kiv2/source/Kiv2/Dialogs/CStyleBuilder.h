// CStyleBuilder: the style editor offered to hosts through IKiv2Dialog. Open
// edits a working copy of the one style it is given in the "Style Builder"
// dialog and copies it back into the style on OK.
#pragma once

#include <span>

#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class CStyleBuilder : public platform::ComObjectRoot<CStyleBuilder>,
                      public IKiv2Dialog,
                      public platform::ProvideClassInfo2Impl<zl_typeinfo::CStyleBuilder> {
 public:
  static constexpr bool kAggregatable = true;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Dialog>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
        Interface<IProvideClassInfo2>(),
    };
    return map;
  }

  // A new style of `style`'s class holding its state.
  static HRESULT CloneStyle(IKiv2Style* style, IKiv2Style** clone);

  // ---- IKiv2Dialog ----
  // One object, a style: S_OK when the operator confirmed and the style
  // took the edits; S_FALSE when the dialog was cancelled (the style is
  // untouched); the copy's failure when the style could not take them.
  HRESULT Open(HWND hwndParent, ULONG count, IUnknown** objects) override;

 private:
  platform::ComPtr<IKiv2Style> style_;
  platform::ComPtr<IKiv2Style> working_;
};
