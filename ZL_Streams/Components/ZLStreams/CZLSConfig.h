// CZLSConfig ("ZLStreams.ZLSConfig"): the configuration wizard for one
// stream. Its pages (General, the transport's own, Protocols) edit a working
// copy of the caller's stream; picking another type on the General page
// retypes the copy and rebuilds the pages at once; Apply and Finish copy the
// copy into the caller's stream, closing it around the copy when it was
// open. A failed copy puts the caller's former settings back, reopens the
// stream and tells the operator; Finish then leaves the wizard open.
//
// Opened modeless, the wizard posts WM_ZLSPROPSHEET_APPLY to its parent after
// every copy that succeeded and WM_ZLSPROPSHEET_CLOSE (its last position)
// when its window has gone; a modeless wizard is created hidden, for the
// caller's Show.
#pragma once

#include <span>

#include "CZLSPropertySheetImpl.h"
#include "Zls.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class QPushButton;

class CZLSConfig : public platform::ComObjectRoot<CZLSConfig>,
                   public CZLSPropertySheetImpl,
                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLSConfig> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSPropertySheet2>(),
        Interface<IZLSPropertySheet, IZLSPropertySheet2>(),
        Interface<IPropertyPageSite>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  HRESULT FinalConstruct() noexcept;

  using CZLSPropertySheetImpl::Open;
  HRESULT SetObjects(IUnknown** ppUnk, LONG nObjects) override;
  HRESULT Open(HWND hwndParent, LONG lXPos, LONG lYPos, VARIANT_BOOL vbModal) override;

 protected:
  HRESULT BuildWindow(QDialog& window) override;
  bool ShowsModelessAtOnce() const override { return false; }
  LRESULT OnSheetMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void UpdateButtons() override;
  void OnWindowDestroying() override;

 private:
  void BuildPages(QDialog& window);
  void Retype();
  // Applies the pages, then copies the working copy into the caller's
  // stream; the first failure.
  HRESULT ApplyToCaller();
  HRESULT CopyIntoCaller();

  platform::ComPtr<IZLStream> caller_;
  platform::ComPtr<IZLStream> copy_;
  CLSID pickedType_{};
  bool reopen_ = false;
  QPointer<QWidget> pageArea_;
  QPointer<QPushButton> finish_;
  QPointer<QPushButton> apply_;
};
