// CZLSPPCom ("ZLSCom.ZLSPPCom"): the serial stream's page, its port, baud
// rate, parity and data bits. The port list is the system's serial ports or
// COM1 to COM32: the sheet's named property "ShowValidPorts" decides (and
// hides the switch), else the page's "&Show Complete List" switch.
#pragma once

#include <QString>

#include "CZLSPropertyPageImpl.h"
#include "ZLSCom.h"
#include "platform/comptr.h"

class CZLSPPCom : public CZLSPropertyPageImpl<CZLSPPCom, zl_typeinfo::CZLSPPCom> {
 public:
  static constexpr int kPortId = 201;
  static constexpr int kBaudId = 202;
  static constexpr int kParityNoneId = 203;
  static constexpr int kParityEvenId = 204;
  static constexpr int kParityOddId = 205;
  static constexpr int kDataBits8Id = 206;
  static constexpr int kDataBits7Id = 207;
  static constexpr int kParityMarkId = 208;
  static constexpr int kParitySpaceId = 209;
  static constexpr int kCompleteListId = 210;

  CZLSPPCom() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStreamCom> Stream() const;
  // Reads the boxes and buttons into the page's values; a box that holds
  // no value beeps and gets the focus (E_INVALIDARG).
  HRESULT ReadControls(QWidget& page);
  // The page's four values into the stream, each through its property.
  HRESULT Store();
  void FillLists(QWidget& page);
  void SwitchClicked(QWidget& page);

  QString port_;
  LONG baud_ = 0;
  int parity_ = -1;    // the index of the checked parity button, -1 for none
  int dataBits_ = -1;  // 0 for "&8", 1 for "&7", -1 for none
};
