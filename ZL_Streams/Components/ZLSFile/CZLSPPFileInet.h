// CZLSPPFileInet ("ZLSFile.ZLSPPFileInet"): the file stream's internet
// credentials, a user and a password for reading and for writing. The
// passwords are shown masked. It edits the stream object through
// IZLStreamFile.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSFile.h"
#include "platform/comptr.h"

class CZLSPPFileInet : public CZLSPropertyPageImpl<CZLSPPFileInet, zl_typeinfo::CZLSPPFileInet> {
 public:
  static constexpr int kReadPasswordId = 201;
  static constexpr int kReadUserId = 202;
  static constexpr int kWritePasswordId = 203;
  static constexpr int kWriteUserId = 204;

  CZLSPPFileInet() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamFile> Stream() const;
};
