// CZLSPPSendCmd ("ZLStreams.ZLSPPSendCmd"): the monitor's "Send Command"
// page. The operator picks one of the stream's protocols and one of its
// commands, edits "name=value" lines for the command's parameters and sends
// it through the protocol; values typed are remembered by name for the
// page's life. It turns the stream's Monitor on while it lives and puts the
// value it found back when it goes.
#pragma once

#include <QString>

#include <map>

#include "CZLSPropertyPageImpl.h"
#include "Zls.h"
#include "platform/comptr.h"

class QComboBox;

class CZLSPPSendCmd : public CZLSPropertyPageImpl<CZLSPPSendCmd, zl_typeinfo::CZLSPPSendCmd> {
 public:
  CZLSPPSendCmd() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;
  void FinalRelease() noexcept;

  HRESULT SetObjects(ULONG count, IUnknown** objects) override;

 protected:
  HRESULT CheckActivate(BOOL modal) override;
  bool RunsAloneWhenModal() const noexcept override { return true; }
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLSProtocol> SelectedProtocol(QWidget& page) const;
  void FillProtocols(QWidget& page);
  void FillCommands(QWidget& page);
  void ProtocolSelected(QWidget& page);
  void CommandSelected(QWidget& page);
  void Send(QWidget& page);

  platform::ComPtr<IZLStream> stream_;
  VARIANT_BOOL monitorFound_ = VARIANT_FALSE;
  std::map<QString, QString> remembered_;
};
