// CZLSPPProtocols ("ZLStreams.ZLSPPProtocols"): the wizard's list of the
// installed protocols, each with a tick that shows whether the stream
// carries it. A tick adds the protocol to the stream at once (in
// single-protocol mode the others go, once the add has succeeded), an
// untick removes it; a ticked protocol's own settings open in a nested
// "ZLStreams.ZLSPropertySheet". The sheet's named property "MultiProtocol"
// allows several protocols at once.
#pragma once

#include <vector>

#include "CZLSPropertyPageImpl.h"
#include "Zls.h"
#include "platform/comptr.h"

class CZLSCheckListBox;

class CZLSPPProtocols
    : public CZLSPropertyPageImpl<CZLSPPProtocols, zl_typeinfo::CZLSPPProtocols> {
 public:
  CZLSPPProtocols() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

  // Opens the nested sheet on the selected protocol (double click and
  // "&Properties").
  HRESULT ConfigureSelected(CZLSCheckListBox& list);

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  HRESULT CheckActivate(BOOL modal) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  platform::ComPtr<IZLStream> Stream() const;
  void Fill(IZLStream& stream, CZLSCheckListBox& list);
  void OnToggled(CZLSCheckListBox& list, int index, bool ticked);
  // In single-protocol mode, after `keep` was added: every other protocol
  // of the stream goes.
  void RemoveOthers(IZLStream& stream, const platform::Bstr& keep, CZLSCheckListBox& list,
                    int keptIndex);

  std::vector<CLSID> protocols_;  // by item index
  bool multiProtocol_ = false;
};
