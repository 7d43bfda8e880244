// CZLSPPUdpM ("ZLStreams.ZLSPPUdpM"): the multicast stream's page, its
// group address, port and time-to-live. It edits the stream object through
// IZLStreamUdpM.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSUdpM.h"
#include "platform/comptr.h"

class CZLSPPUdpM : public CZLSPropertyPageImpl<CZLSPPUdpM, zl_typeinfo::CZLSPPUdpM> {
 public:
  static constexpr int kPortId = 201;
  static constexpr int kAddressId = 202;
  static constexpr int kTtlId = 203;

  CZLSPPUdpM() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamUdpM> Stream() const;
};
