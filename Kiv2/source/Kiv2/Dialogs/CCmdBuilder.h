// CCmdBuilder: edits one command (type, language, identifier, text, its
// parameters set by set, its schema) in a modal dialog. The dialog works on a
// copy of the command's state; only OK writes that copy back, so Cancel
// leaves the caller's command as it was.
#pragma once

#include <span>

#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class CCmdBuilder : public platform::ComObjectRoot<CCmdBuilder>,
                    public IKiv2Dialog,
                    public platform::ProvideClassInfo2Impl<zl_typeinfo::CCmdBuilder> {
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
  // One object, the command to edit: S_OK when the operator confirmed and the
  // command was written back, S_FALSE for any other end of the dialog.
  HRESULT Open(HWND hwndParent, ULONG count, IUnknown** objects) override;

 private:
  HRESULT MakeWorkingCopy();
  // The working copy into the caller's command. A copy that fails puts the
  // command's earlier state back and answers the failure.
  HRESULT WriteBack(IZLCACommand* command, IZLCACommand* working);

  platform::ComPtr<IZLCACommand> command_;
  platform::ComPtr<IZLCACommand> working_;
  // Kept from one Open to the next, so the operator comes back to the set
  // last shown.
  LONG setIndex_ = 0;
  // The identifier's type when the dialog was filled; the typed text goes
  // back in it.
  VARTYPE identifierType_ = VT_EMPTY;
};
