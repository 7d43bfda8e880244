// CZLSPPMonitor ("ZLStreams.ZLSPPMonitor"): the monitor's "Text" and "Hex"
// pages. It turns the stream's Monitor on while it watches (and puts the
// value it found back when it goes), shows what the stream sends and
// receives in two views split by a movable boundary, and the byte counters.
// A character typed into the send view is written to the stream.
#pragma once

#include <QPointer>

#include <vector>

#include "CZLSMonitoredStream.h"
#include "CZLSPropertyPageImpl.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/connectionpoints.h"

class CZLSMonitorView;
class CZLSPPMonitor;

// The page's sink for the stream's events, made on the GUI thread so that
// its handlers run there.
class CZLSPPMonitorSink
    : public platform::EventSink<CZLSPPMonitorSink, DIID__IZLStreamEvents> {
 public:
  static std::span<const platform::SinkHandler<CZLSPPMonitorSink>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<CZLSPPMonitorSink> map[] = {
        Handle<&CZLSPPMonitorSink::OnPropertyChange>(DISPID_ZLSE_ONPROPERTYCHANGE),
        Handle<&CZLSPPMonitorSink::OnMonitor>(DISPID_ZLSE_ONMONITOR),
    };
    return map;
  }
  void Attach(CZLSPPMonitor* page) noexcept { page_ = page; }
  HRESULT OnPropertyChange(LONG dispid);
  HRESULT OnMonitor(const VARIANT& data, LONG size, LONG direction, VARIANT_BOOL unicode,
                    BSTR address, BSTR timeStamp);

 private:
  CZLSPPMonitor* page_ = nullptr;  // cleared by the page before it goes
};

class CZLSPPMonitor : public CZLSPropertyPageImpl<CZLSPPMonitor, zl_typeinfo::CZLSPPMonitor> {
 public:
  CZLSPPMonitor() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;
  void FinalRelease() noexcept;

  HRESULT SetObjects(ULONG count, IUnknown** objects) override;

  HRESULT OnPropertyChange(LONG dispid);
  HRESULT OnMonitor(const VARIANT& data, LONG direction, VARIANT_BOOL unicode);

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  HRESULT CheckActivate(BOOL modal) override;
  bool RunsAloneWhenModal() const noexcept override { return true; }
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  void ReadStartBytes(const QString& text);

  CZLSMonitoredStream<CZLSPPMonitorSink> stream_;
  std::vector<BYTE> startBytes_;
  QPointer<CZLSMonitorView> receive_;
  QPointer<CZLSMonitorView> send_;
};
