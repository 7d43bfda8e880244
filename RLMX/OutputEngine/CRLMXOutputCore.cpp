#include "CRLMXOutputCore.h"

#include "OutputText.h"
#include "platform/bstr.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/conversions.h"
#include "platform/oleauto.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::CriticalSectionLock;
using platform::Variant;

namespace {

std::u16string NumberedKey(std::u16string_view prefix, LONG n) {
  return platform::FormatWide(u"%s%d", std::u16string(prefix), n);
}

// The raw value of a named property; VT_EMPTY for every kind of "missing".
Variant ReadProperty(IZLStream* stream, std::u16string_view key) {
  Variant value;
  if (!stream) return value;
  Variant name(key);
  if (FAILED(stream->GetNamedProperty(&name, value.Out()))) return Variant();
  return value;
}

}  // namespace

CRLMXOutputCore::CRLMXOutputCore(OutputWriterTable writers, ZanMdpFunctions mdp)
    : writers_(std::move(writers)), mdp_(mdp) {}

// ---- Settings ------------------------------------------------------------------------

std::optional<LONG> CRLMXOutputCore::ReadSetting(std::u16string_view key) const {
  const Variant value = ReadProperty(Stream().Get(), key);
  if (value.vt == VT_EMPTY) return std::nullopt;
  Variant number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return std::nullopt;
  return number.lVal;
}

std::optional<LONG> CRLMXOutputCore::ReadSetting(std::u16string_view prefix, LONG n) const {
  return ReadSetting(NumberedKey(prefix, n));
}

std::optional<std::u16string> CRLMXOutputCore::ReadSettingText(std::u16string_view key) const {
  const Variant value = ReadProperty(Stream().Get(), key);
  if (value.vt == VT_EMPTY) return std::nullopt;
  Variant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return std::nullopt;
  return std::u16string(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal));
}

std::optional<std::u16string> CRLMXOutputCore::ReadSettingText(std::u16string_view prefix,
                                                               LONG n) const {
  return ReadSettingText(NumberedKey(prefix, n));
}

// ---- The stream and the protocol ---------------------------------------------------------

ComPtr<IZLStream> CRLMXOutputCore::Stream() const {
  CriticalSectionLock guard(streamLock_);
  return stream_;
}

void CRLMXOutputCore::SetStream(ComPtr<IZLStream> stream) {
  {
    CriticalSectionLock guard(streamLock_);
    stream_.Swap(stream);
  }
  // The old stream goes outside the lock: its last release may take a while.
}

ComPtr<IZLSProtocolRtd> CRLMXOutputCore::RtdProtocol() const {
  CriticalSectionLock guard(streamLock_);
  return rtd_;
}

void CRLMXOutputCore::SetRtdProtocol(ComPtr<IZLSProtocolRtd> protocol) {
  CriticalSectionLock guard(streamLock_);
  rtd_.Swap(protocol);
}

void CRLMXOutputCore::ReleaseRtdProtocol() {
  ComPtr<IZLSProtocolRtd> released;
  {
    // The output's lock: a write under way ends before the protocol goes.
    CriticalSectionLock writing(Lock);
    CriticalSectionLock guard(streamLock_);
    released.Swap(rtd_);
  }
}

// ---- The worker's tick ---------------------------------------------------------------------

bool CRLMXOutputCore::DispatchWrite() {
  CriticalSectionLock guard(Lock);
  const std::optional<LONG> type = ReadSetting(u"OutputType");
  if (!type) return true;
  WriterColumn column = WriterColumn::Default;
  if ((*type == OUTPUT_SCORES_ERTD || *type == OUTPUT_EXPANDED_SCORES_ERTD) &&
      platform::EqualsNoCase(DriverName, u"NFL"))
    column = WriterColumn::Football;
  if (const OutputWriter* writer = writers_.Find(*type, column)) (*writer)(*this);
  return true;
}

void CRLMXOutputCore::OnWorkerLoopEnded() {
  Log(platform::FormatWide(u"The worker of output %d stopped: its wait failed.", Index()));
  PostPortState(PORT_STATE_CLOSED);
}

// ---- Messages ------------------------------------------------------------------------------

void CRLMXOutputCore::Log(std::u16string_view text, LONG level) const {
  if (PostOutputText(ApplicationWindow(), WM_OUTPUT_LOG, text, level)) return;
  // No application window yet, or it has gone: the line still goes somewhere.
  platform::PlatformLog(platform::LogLevel::Info, platform::Utf16ToUtf8(text));
}

void CRLMXOutputCore::PostPortState(LONG state) const {
  PostMessage(MainWindow(), WM_OUTPUT_PORT_STATUS, static_cast<WPARAM>(Index()), state);
}

bool CRLMXOutputCore::PostText(UINT message, std::u16string_view text) const {
  return PostOutputText(ApplicationWindow(), message, text, Index());
}

// ---- The common frame of a writer ------------------------------------------------------------

bool CRLMXOutputCore::RequirePortOpen(std::u16string_view writerName) const {
  if (PortOpen()) return true;
  Log(std::u16string(writerName) +
      platform::FormatWide(u": The port is not open for output %d.", Index()));
  return false;
}

void CRLMXOutputCore::ReportSendFailure(std::u16string_view text) const {
  PostPortState(PORT_STATE_OPEN);
  Log(text);
}

void CRLMXOutputCore::PostEcho(UINT message, std::u16string_view text) const {
  if (HasWorker()) PostText(message, text);
}

void CRLMXOutputCore::SendStartSequence(std::u16string_view sequence, LONG sign) {
  CriticalSectionLock guard(Lock);
  const ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();
  PostPortState(PORT_STATE_WRITING);
  HRESULT hr = E_POINTER;
  if (rtd) {
    const Bstr drive(u"C");
    const Bstr library(platform::FormatWide(u"Output_%d", Index() + 1));
    const Bstr name(sequence);
    hr = rtd->SendStartSeq(0, sign, 0, 0, drive.Get(), library.Get(), name.Get(), nullptr);
  }
  PostPortState(PORT_STATE_OPEN);
  if (hr < 0) Log(platform::FormatWide(u"SendStartSeq failed on output %d.", Index()));
}
