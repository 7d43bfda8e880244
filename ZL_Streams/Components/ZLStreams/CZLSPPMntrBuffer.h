// CZLSPPMntrBuffer ("ZLStreams.ZLSPPMntrBuffer"): the monitor's "Display
// Buffer" and "Capture Buffer" pages. The buffer comes through the page's
// named property "MonitorBufferName"; the table shows ten characters a row
// (offset, bytes, text), read from the buffer when a row is drawn, and
// redraws the rows a buffer change covers.
#pragma once

#include "CZLSMonitoredStream.h"
#include "CZLSPropertyPageImpl.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/connectionpoints.h"

class CZLSPPMntrBuffer;

class CZLSPPMntrBufferSink
    : public platform::EventSink<CZLSPPMntrBufferSink, DIID__IZLStreamEvents> {
 public:
  static std::span<const platform::SinkHandler<CZLSPPMntrBufferSink>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<CZLSPPMntrBufferSink> map[] = {
        Handle<&CZLSPPMntrBufferSink::OnProtocolCommand>(DISPID_ZLSE_ONPROTOCOLCOMMAND),
    };
    return map;
  }
  void Attach(CZLSPPMntrBuffer* page) noexcept { page_ = page; }
  HRESULT OnProtocolCommand(LONG id, IUnknown* command);

 private:
  CZLSPPMntrBuffer* page_ = nullptr;
};

class CZLSPPMntrBuffer
    : public CZLSPropertyPageImpl<CZLSPPMntrBuffer, zl_typeinfo::CZLSPPMntrBuffer> {
 public:
  CZLSPPMntrBuffer() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;
  void FinalRelease() noexcept;

  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT OnProtocolCommand(LONG id, IUnknown* command);

 protected:
  HRESULT CheckActivate(BOOL modal) override;
  bool RunsAloneWhenModal() const noexcept override { return true; }
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  class BufferModel;
  BufferModel* Model() const;

  CZLSMonitoredStream<CZLSPPMntrBufferSink> stream_;
  platform::ComPtr<IZLSBuffer> buffer_;
  QPointer<QObject> model_;
};
