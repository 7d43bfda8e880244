// CZLSPPUdp ("ZLStreams.ZLSPPUdp"): the UDP stream's page, its port, the
// choice between broadcast and the output list, and the list itself. It
// edits the stream object through IZLStreamUdp.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSUdp.h"
#include "platform/comptr.h"

class CZLSPPUdp : public CZLSPropertyPageImpl<CZLSPPUdp, zl_typeinfo::CZLSPPUdp> {
 public:
  static constexpr int kPortId = 211;
  static constexpr int kBroadcastId = 212;
  static constexpr int kSendToId = 213;
  static constexpr int kOutputsId = 214;

  CZLSPPUdp() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamUdp> Stream() const;
};
