// CZLSPPTcp ("ZLSTcp.ZLSPPTcp"): the TCP stream's page, its listening port
// and the addresses it sends to. It edits the stream object through
// IZLStreamTcp.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSTcp.h"
#include "platform/comptr.h"

class CZLSPPTcp : public CZLSPropertyPageImpl<CZLSPPTcp, zl_typeinfo::CZLSPPTcp> {
 public:
  CZLSPPTcp() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamTcp> Stream() const;
};
