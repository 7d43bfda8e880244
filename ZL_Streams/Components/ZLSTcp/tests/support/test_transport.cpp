#include "test_transport.h"

#include <chrono>
#include <utility>

namespace {

constexpr CATID kTransportCategory[] = {CATID_ZLStream};

constexpr platform::ClassRegistration kRegistration{
    .progId = kTestTransportVersionedProgId,
    .versionIndependentProgId = kTestTransportProgId,
    .friendlyName = u"CTestTransport Object",
    .threadingModel = u"both",
    .implementedCategories = kTransportCategory,
};

}  // namespace

const platform::ClassRegistration& CTestTransport::Registration() noexcept {
  return kRegistration;
}

HRESULT CTestTransport::Create(platform::ComPtr<IZLStream>* stream,
                               CTestTransport** transport) noexcept {
  if (!stream || !transport) return E_POINTER;
  *transport = nullptr;
  platform::ComObject<CTestTransport>* object = nullptr;
  HRESULT hr = platform::ComObject<CTestTransport>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  hr = object->InternalQueryInterface(IID_IZLStream, stream->ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  *transport = object;
  return S_OK;
}

CTestTransport::CTestTransport()
    : feedEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      readRunning_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CTestTransport::~CTestTransport() {
  if (feedEvent_) CloseHandle(feedEvent_);
  if (readRunning_) CloseHandle(readRunning_);
  if (destroyed_) SetEvent(destroyed_);
}

void CTestTransport::Script(const std::string& hook, HRESULT result) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[hook] = result;
}

void CTestTransport::SetStartsReadThread(bool starts) {
  std::lock_guard<std::mutex> lock(mutex_);
  startsReadThread_ = starts;
}

void CTestTransport::SetReadLatch(HANDLE latch) {
  std::lock_guard<std::mutex> lock(mutex_);
  readLatch_ = latch;
}

void CTestTransport::SetDestroyedSignal(HANDLE signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  destroyed_ = signal;
}

void CTestTransport::Feed(std::vector<BYTE> block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fed_.push_back(std::move(block));
  }
  SetEvent(feedEvent_);
}

std::vector<CTestTransport::HookCall> CTestTransport::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> CTestTransport::CallNames() const {
  std::vector<std::string> names;
  for (const HookCall& call : Calls()) names.push_back(call.name);
  return names;
}

void CTestTransport::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::vector<BYTE> CTestTransport::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

bool CTestTransport::WaitForCall(const std::string& name, DWORD ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return called_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const HookCall& call : calls_)
      if (call.name == name) return true;
    return false;
  });
}

int CTestTransport::ReadThreadEnds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readEnds_;
}

HRESULT CTestTransport::Record(const std::string& hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({hook, GetCurrentThreadId(), ++order_});
  called_.notify_all();
  const auto scripted = results_.find(hook);
  return scripted == results_.end() ? S_OK : scripted->second;
}

HRESULT CTestTransport::_Open() { return Record("_Open"); }
HRESULT CTestTransport::_Close() { return Record("_Close"); }

HRESULT CTestTransport::_GetDescription(BSTR* text) {
  *text = SysAllocString(u"A transport for the stream base's tests");
  return Record("_GetDescription");
}
HRESULT CTestTransport::_GetConfiguration(BSTR* text) {
  *text = SysAllocString(u"test");
  return Record("_GetConfiguration");
}
HRESULT CTestTransport::_GetTypeName(BSTR* text) {
  *text = SysAllocString(u"Test");
  return Record("_GetTypeName");
}

void CTestTransport::HoldWritesOn(HANDLE latch) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeLatch_ = latch;
}

HRESULT CTestTransport::_Write(BYTE* bytes, ULONG count) {
  HANDLE latch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latch = writeLatch_;
  }
  if (latch) WaitForSingleObject(latch, 60000);  // bounded: a failed test may never open it
  const HRESULT hr = Record("_Write");
  if (hr == S_OK) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.insert(written_.end(), bytes, bytes + count);
    writeSizes_.push_back(count);
  }
  return hr;
}

std::vector<ULONG> CTestTransport::WriteSizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeSizes_;
}

void CTestTransport::SetTransportPart(std::vector<BYTE> data, std::u16string marker) {
  std::lock_guard<std::mutex> lock(mutex_);
  transportData_ = std::move(data);
  marker_ = std::move(marker);
}

std::vector<BYTE> CTestTransport::LoadedData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadedData_;
}

std::u16string CTestTransport::LoadedMarker() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadedMarker_;
}

HRESULT CTestTransport::SaveTransportXml(ULONG, IXMLDOMElement* element) {
  const HRESULT scripted = Record("SaveTransportXml");
  if (scripted != S_OK) return scripted;
  std::u16string marker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    marker = marker_;
  }
  if (marker.empty()) return S_OK;
  platform::ComPtr<IXMLDOMDocument> document;
  HRESULT hr = element->get_ownerDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  platform::ComPtr<IXMLDOMElement> test;
  hr = document->createElement(platform::Bstr(u"Test").Get(), test.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  hr = test->setAttribute(platform::Bstr(u"Marker").Get(), platform::Variant(marker));
  if (FAILED(hr)) return hr;
  platform::ComPtr<IXMLDOMNode> appended;
  return element->appendChild(test.Get(), appended.ReleaseAndGetAddressOf());
}

HRESULT CTestTransport::LoadTransportXml(ULONG, IXMLDOMElement* element) {
  const HRESULT scripted = Record("LoadTransportXml");
  if (scripted != S_OK) return scripted;
  platform::ComPtr<IXMLDOMNode> test;
  if (element->selectSingleNode(platform::Bstr(u"Test").Get(), test.ReleaseAndGetAddressOf()) != S_OK)
    return S_OK;
  platform::ComPtr<IXMLDOMElement> testElement;
  if (FAILED(test->QueryInterface(IID_IXMLDOMElement, testElement.ReleaseAndGetVoidAddressOf())))
    return E_FAIL;
  platform::Variant marker;
  if (testElement->getAttribute(platform::Bstr(u"Marker").Get(), marker.Out()) == S_OK &&
      marker.vt == VT_BSTR) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadedMarker_.assign(marker.bstrVal, SysStringLen(marker.bstrVal));
  }
  return S_OK;
}

HRESULT CTestTransport::SaveTransportData(IStream* stream) {
  const HRESULT scripted = Record("SaveTransportData");
  if (scripted != S_OK) return scripted;
  std::vector<BYTE> data;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data = transportData_;
  }
  if (data.empty()) return S_OK;
  ULONG written = 0;
  const HRESULT hr = stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
  if (FAILED(hr)) return hr;
  return written == data.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CTestTransport::LoadTransportData(IStream* stream) {
  const HRESULT scripted = Record("LoadTransportData");
  if (scripted != S_OK) return scripted;
  std::vector<BYTE> data;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data.resize(transportData_.size());
  }
  if (data.empty()) return S_OK;
  ULONG read = 0;
  const HRESULT hr = stream->Read(data.data(), static_cast<ULONG>(data.size()), &read);
  if (FAILED(hr)) return hr;
  if (read != data.size()) return E_FAIL;
  std::lock_guard<std::mutex> lock(mutex_);
  loadedData_ = std::move(data);
  return S_OK;
}

std::u16string CTestTransport::_GetMonitorAddress() { return u"test peer"; }

HRESULT CTestTransport::_InitEncryption() {
  Record("_InitEncryption");
  return CZLStreamImpl::_InitEncryption();
}

HRESULT CTestTransport::StartThreads() {
  const HRESULT scripted = Record("StartThreads");
  bool starts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    starts = startsReadThread_;
  }
  if (starts) {
    ResetEvent(readRunning_);
    const HRESULT started = CZLStreamImpl::StartThreads();
    if (FAILED(started)) return started;
  }
  return scripted;
}

void CTestTransport::_StopReadThread() noexcept {
  Record("_StopReadThread");
  StopThread(readThread_);
}

DWORD CTestTransport::_ReadThreadFunc() {
  HANDLE latch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latch = readLatch_;
  }
  SetEvent(readRunning_);
  if (latch) {
    WaitForSingleObject(latch, 60000);  // bounded: a failed test may never open it
    // Touches the object after the stream may have been released: the
    // keep-alive this thread holds keeps its memory.
    std::lock_guard<std::mutex> lock(mutex_);
    ++readEnds_;
    return 0;
  }
  const HANDLE waits[] = {StopEvent(), feedEvent_};
  for (;;) {
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    for (;;) {
      std::vector<BYTE> block;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fed_.empty()) break;
        block = std::move(fed_.front());
        fed_.pop_front();
      }
      HandleReceivedData(block.data(), static_cast<LONG>(block.size()), u"test peer");
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++readEnds_;
  return 0;
}
