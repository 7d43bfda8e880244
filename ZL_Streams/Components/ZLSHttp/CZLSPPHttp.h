// CZLSPPHttp ("ZLSHttp.ZLSPPHttp"): the HTTP stream's page, its client
// settings: port, verb, URL, user and password (shown masked). It edits the
// stream object through IZLStreamHttp.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSHttp.h"
#include "platform/comptr.h"

class CZLSPPHttp : public CZLSPropertyPageImpl<CZLSPPHttp, zl_typeinfo::CZLSPPHttp> {
 public:
  static constexpr int kPortId = 201;
  static constexpr int kVerbId = 205;
  static constexpr int kUrlId = 206;
  static constexpr int kUserId = 207;
  static constexpr int kPasswordId = 208;

  CZLSPPHttp() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamHttp> Stream() const;
};
