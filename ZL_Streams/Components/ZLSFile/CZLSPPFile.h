// CZLSPPFile ("ZLSFile.ZLSPPFile"): the file stream's page, its read and
// write paths (each with a browse button) and the auto-read interval. It
// edits the stream object through IZLStreamFile.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSFile.h"
#include "platform/comptr.h"

class QLineEdit;

class CZLSPPFile : public CZLSPropertyPageImpl<CZLSPPFile, zl_typeinfo::CZLSPPFile> {
 public:
  static constexpr int kReadBrowseId = 202;
  static constexpr int kWriteBrowseId = 204;
  static constexpr int kIntervalId = 205;
  static constexpr int kIntervalUpDownId = 206;
  static constexpr int kReadPathId = 208;
  static constexpr int kWritePathId = 209;

  CZLSPPFile() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamFile> Stream() const;
  // Asks for a file in place of the edit's path; a cancel leaves it as it is.
  void Browse(QLineEdit* path);
};
