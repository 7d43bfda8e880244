// CZLSPropertySheet ("ZLStreams.ZLSPropertySheet"): the general sheet. It
// shows the pages its first object names through IZLSSpecifyPropPages at the
// sheet's Advanced level, one step per page, with Finish, Cancel and Apply.
// Apply and Finish apply every page in order and stop at the first page that
// fails, which is selected and keeps the sheet open.
#pragma once

#include <span>

#include "CZLSPropertySheetImpl.h"
#include "Zls.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class QPushButton;

class CZLSPropertySheet : public platform::ComObjectRoot<CZLSPropertySheet>,
                          public CZLSPropertySheetImpl,
                          public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLSPropertySheet> {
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

 protected:
  HRESULT BuildWindow(QDialog& window) override;
  void UpdateButtons() override;
  void OnWindowDestroying() override;

 private:
  void BuildPages(QDialog& window);

  QPointer<QPushButton> apply_;
  QPointer<QWidget> frame_;
  QPointer<QPushButton> finish_;
  QPointer<QPushButton> cancel_;
};
