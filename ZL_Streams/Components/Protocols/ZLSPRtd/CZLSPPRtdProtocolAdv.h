// CZLSPPRtdProtocolAdv ("ZLSPRtd.ZLSPPRtdProtocolAdv"): the RTD protocol's
// advanced page, its receive limits and the Enhanced RTD checksum.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSPRtd.h"
#include "Zls.h"
#include "platform/comptr.h"

class CZLSPPRtdProtocolAdv
    : public CZLSPropertyPageImpl<CZLSPPRtdProtocolAdv, zl_typeinfo::CZLSPPRtdProtocolAdv> {
 public:
  CZLSPPRtdProtocolAdv() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;
};
