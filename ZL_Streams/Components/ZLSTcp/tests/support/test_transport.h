// CTestTransport: a transport on the stream base for the base's own tests.
// Its hooks record their calls (name, thread, order) and answer what a test
// scripts; `_Write` keeps the bytes it is given; its read thread hands
// test-fed blocks on, and can be made to ignore the stop event until a latch
// opens, so that a test controls how long a stop takes.
//
// Tests create it directly (Create) and script it through the C++ object;
// the fixture module registers the same class under its ProgID in the
// transport category, so that the stream object can bind it by `Type`.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CZLStreamImpl.h"
#include "platform/registrar.h"

inline constexpr CLSID CLSID_CTestTransport =
    platform::MakeGuid("3C1E5A77-8B2D-4F0A-9E61-2D7B4C8A1F05");
inline constexpr const char16_t* kTestTransportProgId = u"ZLSTcpTest.TestTransport";
inline constexpr const char16_t* kTestTransportVersionedProgId = u"ZLSTcpTest.TestTransport.1";

class CTestTransport : public CZLStreamImpl<CTestTransport, IZLStream> {
 public:
  struct HookCall {
    std::string name;
    DWORD thread = 0;
    int order = 0;
  };

  static const CLSID& XmlClsid() noexcept { return CLSID_CTestTransport; }
  static const platform::ClassRegistration& Registration() noexcept;

  // A new transport with one reference in `stream`; `transport` points at
  // the same object for scripting while `stream` holds it.
  static HRESULT Create(platform::ComPtr<IZLStream>* stream, CTestTransport** transport) noexcept;

  ~CTestTransport();

  // ---- Scripting ----
  // What the hook `name` answers from now on (S_OK unless scripted).
  void Script(const std::string& hook, HRESULT result);
  // Whether StartThreads starts the read thread (when EnableRx is on).
  void SetStartsReadThread(bool starts);
  // While set, the read thread ignores the stop event and ends only when
  // `latch` is signalled. The test keeps the event open until the thread has
  // ended (see SetDestroyedSignal).
  void SetReadLatch(HANDLE latch);
  // Signalled by the destructor, which runs when the last reference and the
  // last keep-alive have gone.
  void SetDestroyedSignal(HANDLE signal);
  // Hands a block to the read thread, which raises it as received data.
  void Feed(std::vector<BYTE> block);

  // ---- What happened ----
  std::vector<HookCall> Calls() const;
  std::vector<std::string> CallNames() const;
  void ClearCalls();
  // Waits until the hook `name` has been called; false after `ms`.
  bool WaitForCall(const std::string& name, DWORD ms) const;
  // How often the read thread has ended.
  int ReadThreadEnds() const;
  std::vector<BYTE> Written() const;
  // Signalled once the read thread runs.
  HANDLE ReadThreadRunning() const noexcept { return readRunning_; }
  DWORD ReadThreadId() const noexcept { return readThreadId_; }
  DWORD WriteThreadId() const noexcept { return writeThreadId_; }
  // Holds every _Write until `latch` is signalled (not owned; null: none).
  void HoldWritesOn(HANDLE latch);
  // The length of each block _Write was given, in order.
  std::vector<ULONG> WriteSizes() const;

  // The transport's own part of the saved forms: `data` goes between the
  // protocol records and the format word (a load reads back as many bytes
  // as this transport's own data holds, into LoadedData); a non-empty
  // `marker` is the attribute "Marker" of an element "Test" after "Common".
  void SetTransportPart(std::vector<BYTE> data, std::u16string marker);
  std::vector<BYTE> LoadedData() const;
  std::u16string LoadedMarker() const;

  // Raisers and stop bounds, for the tests.
  using CZLStreamImpl::FireMonitor;
  using CZLStreamImpl::FireProtocolCommand;
  using CZLStreamImpl::FireReceiveData;
  using CZLStreamImpl::FireStatus;
  using CZLStreamImpl::SetSinkStopBound;
  using CZLStreamImpl::SetThreadStopBound;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;
  HRESULT StartThreads() override;
  HRESULT _InitEncryption() override;
  void _StopReadThread() noexcept override;
  HRESULT SaveTransportXml(ULONG flags, IXMLDOMElement* element) override;
  HRESULT LoadTransportXml(ULONG flags, IXMLDOMElement* element) override;
  HRESULT SaveTransportData(IStream* stream) override;
  HRESULT LoadTransportData(IStream* stream) override;

 protected:
  CTestTransport();

 private:
  HRESULT Record(const std::string& hook);

  mutable std::mutex mutex_;
  mutable std::condition_variable called_;
  std::vector<HookCall> calls_;
  int readEnds_ = 0;
  std::map<std::string, HRESULT> results_;
  std::vector<BYTE> written_;
  std::vector<ULONG> writeSizes_;
  std::vector<BYTE> transportData_;
  std::vector<BYTE> loadedData_;
  std::u16string marker_;
  std::u16string loadedMarker_;
  std::deque<std::vector<BYTE>> fed_;
  int order_ = 0;
  bool startsReadThread_ = true;
  HANDLE readLatch_ = nullptr;   // not owned
  HANDLE writeLatch_ = nullptr;  // not owned
  HANDLE destroyed_ = nullptr;   // not owned
  HANDLE feedEvent_ = nullptr;   // auto reset
  HANDLE readRunning_ = nullptr; // manual reset
};
