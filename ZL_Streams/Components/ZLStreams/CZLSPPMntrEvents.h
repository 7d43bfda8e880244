// CZLSPPMntrEvents ("ZLStreams.ZLSPPMntrEvents"): the monitor's "Events"
// page, a log of every event the stream raises (its number, name and
// parameters), at most 1,024 rows. It turns the stream's Monitor on while it
// watches and puts the value it found back when it goes; events that arrive
// while it has no window are not logged.
#pragma once

#include <vector>

#include "CZLSMonitoredStream.h"
#include "CZLSPropertyPageImpl.h"
#include "MonitorText.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/connectionpoints.h"

class CZLSPPMntrEvents;

class CZLSPPMntrEventsSink
    : public platform::EventSink<CZLSPPMntrEventsSink, DIID__IZLStreamEvents> {
 public:
  static std::span<const platform::SinkHandler<CZLSPPMntrEventsSink>> SinkMap() noexcept {
    using Sink = CZLSPPMntrEventsSink;
    static constexpr platform::SinkHandler<Sink> map[] = {
        Handle<&Sink::OnOpen>(DISPID_ZLSE_ONOPEN),
        Handle<&Sink::OnClose>(DISPID_ZLSE_ONCLOSE),
        Handle<&Sink::OnReceiveData>(DISPID_ZLSE_ONRECEIVEDATA),
        Handle<&Sink::OnPropertyChange>(DISPID_ZLSE_ONPROPERTYCHANGE),
        Handle<&Sink::OnStatus>(DISPID_ZLSE_ONSTATUS),
        Handle<&Sink::OnMonitor>(DISPID_ZLSE_ONMONITOR),
        Handle<&Sink::OnProtocolCommand>(DISPID_ZLSE_ONPROTOCOLCOMMAND),
    };
    return map;
  }
  void Attach(CZLSPPMntrEvents* page) noexcept { page_ = page; }

  HRESULT OnOpen();
  HRESULT OnClose();
  HRESULT OnReceiveData(const VARIANT& data, LONG size, VARIANT_BOOL unicode);
  HRESULT OnPropertyChange(LONG dispid);
  HRESULT OnStatus(const VARIANT& status);
  HRESULT OnMonitor(const VARIANT& data, LONG size, LONG direction, VARIANT_BOOL unicode,
                    BSTR address, BSTR timeStamp);
  HRESULT OnProtocolCommand(LONG id, IUnknown* command);

 private:
  HRESULT Add(LONG number, const char* name, QString parameters);
  CZLSPPMntrEvents* page_ = nullptr;
};

class CZLSPPMntrEvents
    : public CZLSPropertyPageImpl<CZLSPPMntrEvents, zl_typeinfo::CZLSPPMntrEvents> {
 public:
  CZLSPPMntrEvents() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;
  void FinalRelease() noexcept;

  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  // A row for the log; dropped without a window.
  void AddRow(EventRow row);
  // The name of the stream's property (or method) `dispid` from the stream's
  // type information; empty when it has none by that number.
  QString MemberName(LONG dispid) const;

 protected:
  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  HRESULT CheckActivate(BOOL modal) override;
  bool RunsAloneWhenModal() const noexcept override { return true; }
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  CZLSMonitoredStream<CZLSPPMntrEventsSink> stream_;
  platform::ComPtr<ITypeInfo> streamInfo_;
  std::vector<EventRow> rows_;
  class LogModel;
  QPointer<QObject> model_;
};
