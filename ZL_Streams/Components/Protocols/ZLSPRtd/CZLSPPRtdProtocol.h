// CZLSPPRtdProtocol ("ZLSPRtd.ZLSPPRtdProtocol"): the RTD protocol's basic
// page, its text mode with the tab and line lengths.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSPRtd.h"
#include "Zls.h"
#include "platform/comptr.h"

class CZLSPPRtdProtocol : public CZLSPropertyPageImpl<CZLSPPRtdProtocol, zl_typeinfo::CZLSPPRtdProtocol> {
 public:
  CZLSPPRtdProtocol() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  void EnableLengths(QWidget& page, bool enabled);
};
