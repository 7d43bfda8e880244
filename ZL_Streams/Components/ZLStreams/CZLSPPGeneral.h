// CZLSPPGeneral ("ZLStreams.ZLSPPGeneral"): the first page of the
// configuration wizard. It edits what every stream has (enable, name,
// payload encryption and its key) and lists the installed stream types; a
// type the operator picks is sent to the parent window as
// WM_ZLSCONFIG_TYPESELECTED, and the wizard retypes its copy. Apply never
// changes the type.
//
// The key box is a secret edit that never shows the stream's key: ten
// asterisks stand in for it, and only another text is written back.
#pragma once

#include <QString>

#include <vector>

#include "CZLSPropertyPageImpl.h"
#include "Zls.h"
#include "platform/comptr.h"

class QComboBox;

class CZLSPPGeneral : public CZLSPropertyPageImpl<CZLSPPGeneral, zl_typeinfo::CZLSPPGeneral> {
 public:
  // What the key box shows in place of the stream's key.
  static constexpr char16_t kKeyPlaceholder[] = u"**********";

  CZLSPPGeneral() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

  // The classes of the stream category, read once per process (dropped when
  // a test resets the registry).
  static std::vector<CLSID> StreamClasses();

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  HRESULT CheckActivate(BOOL modal) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStream> Stream() const;
  void FillTypes(IZLStream& stream, QComboBox& box);
  void OnTypeSelected(QWidget& page, int index);

  std::vector<CLSID> types_;                          // by item index
  std::vector<platform::ComPtr<IPicture>> pictures_;  // by item index; null: none
};
