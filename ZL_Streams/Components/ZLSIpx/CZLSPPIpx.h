// CZLSPPIpx ("ZLSIpx.ZLSPPIpx"): the IPX stream's page, its socket number.
// It edits the stream object through IZLStreamIpx.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSIpx.h"
#include "platform/comptr.h"

class CZLSPPIpx : public CZLSPropertyPageImpl<CZLSPPIpx, zl_typeinfo::CZLSPPIpx> {
 public:
  static constexpr int kSocketId = 201;

  CZLSPPIpx() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamIpx> Stream() const;
};
