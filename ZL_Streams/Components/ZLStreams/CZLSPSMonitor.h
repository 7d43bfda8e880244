// CZLSPSMonitor ("ZLStreams.ZLSPSTools"): the stream monitor. A window of
// tabs over one stream, its pages chosen by the monitor's Advanced level
// (5 from creation): "Text" and "Hex" always and from level 1, then the
// events, the display and capture buffers and the send-command page as far
// as their classes are installed. The caption names the stream and follows
// its property changes.
//
// Callers open it modeless and keep no reference: the monitor holds itself
// while its window exists. It reads the stream's Monitor before its pages
// turn it on and puts it back when its window goes (on while another
// monitor window of the process still watches the same stream).
#pragma once

#include <span>

#include "CZLSPropertySheetImpl.h"
#include "Zls.h"
#include "platform/connectionpoints.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class QTabBar;
class CZLSPSMonitor;

class CZLSPSMonitorSink : public platform::EventSink<CZLSPSMonitorSink, DIID__IZLStreamEvents> {
 public:
  static std::span<const platform::SinkHandler<CZLSPSMonitorSink>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<CZLSPSMonitorSink> map[] = {
        Handle<&CZLSPSMonitorSink::OnPropertyChange>(DISPID_ZLSE_ONPROPERTYCHANGE),
    };
    return map;
  }
  void Attach(CZLSPSMonitor* sheet) noexcept { sheet_ = sheet; }
  HRESULT OnPropertyChange(LONG dispid);

 private:
  CZLSPSMonitor* sheet_ = nullptr;
};

class CZLSPSMonitor : public platform::ComObjectRoot<CZLSPSMonitor>,
                      public CZLSPropertySheetImpl,
                      public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLSPSMonitor> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSPropertySheet2>(),
        Interface<IZLSPropertySheet, IZLSPropertySheet2>(),
        Interface<IPropertyPageSite>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  using CZLSPropertySheetImpl::Open;
  HRESULT SetObjects(IUnknown** ppUnk, LONG nObjects) override;
  HRESULT Open(HWND hwndParent, LONG lXPos, LONG lYPos, VARIANT_BOOL vbModal) override;

  void UpdateCaption();

 protected:
  HRESULT BuildWindow(QDialog& window) override;
  void OnWindowDestroying() override;

 private:
  void BuildPages(QDialog& window);
  void LayOut();
  void Unadvise() noexcept;

  platform::ComPtr<IZLStream> stream_;
  platform::ComPtr<platform::ComObject<CZLSPSMonitorSink>> sink_;
  platform::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  // The stream whose Monitor this monitor's window took over, while it is open.
  platform::ComPtr<IZLStream> watched_;
  QPointer<QTabBar> tabs_;
  QPointer<QWidget> frame_;
};
