// CZLSPPHttpTunnel ("ZLSTcp.ZLSPPHttpTunnel"): the TCP stream's HTTP tunnel
// page: the proxy, its credentials, or the platform's proxy settings. It
// edits the stream object (through IZLStreamTcp) and the tunnel the stream
// holds, making one when the stream has none. The password is never read
// back: the box shows a placeholder, and only a typed password is given to
// the tunnel.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSTcp.h"
#include "platform/comptr.h"

class CZLSPPHttpTunnel : public CZLSPropertyPageImpl<CZLSPPHttpTunnel, zl_typeinfo::CZLSPPHttpTunnel> {
 public:
  // What the password box shows for a password that is kept.
  static constexpr const char16_t* kPasswordPlaceholder = u"************";

  CZLSPPHttpTunnel() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamTcp> Stream() const;
  void EnableProxyControls(QWidget& page, bool enable);

  // Whether the platform's proxy settings are in use (box 206).
  bool useSystemSettings_ = false;
};
