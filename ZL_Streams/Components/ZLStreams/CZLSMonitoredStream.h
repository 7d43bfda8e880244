// CZLSMonitoredStream: the stream a monitor page watches. While a page holds
// a stream the stream's Monitor is on and the page's sink hears its events;
// when the page lets go (another stream, or the page goes away) the sink is
// withdrawn and Monitor goes back to what the page found.
#pragma once

#include "Zls.h"
#include "platform/comptr.h"
#include "platform/connectionpoints.h"

template <class Sink>
class CZLSMonitoredStream {
 public:
  CZLSMonitoredStream() = default;
  CZLSMonitoredStream(const CZLSMonitoredStream&) = delete;
  CZLSMonitoredStream& operator=(const CZLSMonitoredStream&) = delete;

  // Takes the stream and advises the sink, which calls back into `page`.
  // A sink that cannot be advised leaves the stream watched but unheard.
  template <class Page>
  void Watch(const platform::ComPtr<IZLStream>& stream, Page* page) noexcept {
    if (stream_ && stream_.Get() != stream.Get()) stream_->put_Monitor(monitorFound_);
    VARIANT_BOOL found = VARIANT_FALSE;
    stream->get_Monitor(&found);
    monitorFound_ = found;
    stream->put_Monitor(VARIANT_TRUE);
    Unadvise();
    stream_ = stream;
    if (!sink_) {
      platform::ComObject<Sink>* sink = nullptr;
      if (SUCCEEDED(platform::ComObject<Sink>::CreateInstance(&sink)))
        sink_ = platform::ComPtr<platform::ComObject<Sink>>(sink);
    }
    platform::ComPtr<IConnectionPointContainer> container;
    if (sink_ &&
        SUCCEEDED(stream->QueryInterface(IID_IConnectionPointContainer,
                                         container.ReleaseAndGetVoidAddressOf())) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__IZLStreamEvents,
                                                 point_.ReleaseAndGetAddressOf()))) {
      sink_->Attach(page);
      if (FAILED(point_->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_))) {
        point_.Reset();
        cookie_ = 0;
      }
    }
  }

  // Withdraws the sink and puts the stream's Monitor back.
  void Release() noexcept {
    Unadvise();
    if (stream_) stream_->put_Monitor(monitorFound_);
  }

  IZLStream* operator->() const noexcept { return stream_.Get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(stream_); }

 private:
  void Unadvise() noexcept {
    if (sink_) sink_->Attach(nullptr);
    if (point_ && cookie_) point_->Unadvise(cookie_);
    point_.Reset();
    cookie_ = 0;
  }

  platform::ComPtr<IZLStream> stream_;
  VARIANT_BOOL monitorFound_ = VARIANT_FALSE;
  platform::ComPtr<platform::ComObject<Sink>> sink_;
  platform::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};
