// CZLStreamFile: the file transport on the stream base. What is written to
// the stream replaces the content of a file; the content of a file is
// delivered as received data when the stream opens, whenever the file's
// last-write time changes and, with a ReadInterval, at that interval.
// Either side may name an internet file ("ftp://" or "http://"), staged in
// a temporary file and moved by the file transfer objects. An internet file
// is delivered only after a download that succeeded; a failed one raises a
// status (the first of a run at once, then at most one per minute).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CZLFailureRun.h"
#include "CZLInetConnection.h"
#include "CZLStreamImpl.h"
#include "TransportPropMap.h"
#include "XmlPropMapEntry.h"
#include "ZLSFile.h"
#include "platform/bstr.h"
#include "platform/propertypage.h"
#include "platform/registrar.h"

inline constexpr const char16_t* kStreamFileProgId = u"ZLSFile.ZLStreamFile";

class CZLStreamFile : public CZLStreamImpl<CZLStreamFile, IZLStreamFile>,
                      public CZLTransportPages<CZLStreamFile> {
  using Base = CZLStreamImpl<CZLStreamFile, IZLStreamFile>;

 public:
  // The icon of the class's `Picture`.
  static constexpr UINT kIconId = 201;
  // The largest block one delivery hands to the stream.
  static constexpr DWORD kPieceSize = 10000;
  // Opening, creating or deleting a file: this many attempts, with a pause
  // of kRetryPause after each failure.
  static constexpr int kAttempts = 3;
  static constexpr DWORD kRetryPause = 300;
  // While downloads keep failing, how often the failure is raised again.
  static constexpr ULONGLONG kFailureReportInterval = 60000;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamFile; }
  static const platform::ClassRegistration& Registration() noexcept;
  // The stream's common rows, the two file pages, then the file settings.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamFile"; }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamFile ----
  HRESULT get_ReadPath(BSTR* pVal) override;
  HRESULT put_ReadPath(BSTR newVal) override;
  HRESULT get_WritePath(BSTR* pVal) override;
  HRESULT put_WritePath(BSTR newVal) override;
  HRESULT get_ReadUser(BSTR* pVal) override;
  HRESULT put_ReadUser(BSTR newVal) override;
  HRESULT get_WriteUser(BSTR* pVal) override;
  HRESULT put_WriteUser(BSTR newVal) override;
  HRESULT get_ReadPassword(BSTR* pVal) override;
  HRESULT put_ReadPassword(BSTR newVal) override;
  HRESULT get_WritePassword(BSTR* pVal) override;
  HRESULT put_WritePassword(BSTR newVal) override;
  HRESULT get_ReadInterval(LONG* pVal) override;
  HRESULT put_ReadInterval(LONG newVal) override;
  HRESULT get_ReadLocalPath(BSTR* pVal) override;
  HRESULT get_WriteLocalPath(BSTR* pVal) override;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;
  // Cancels a download or upload in progress, then stops the read thread.
  void _StopReadThread() noexcept override;

  // ---- For tests ----
  using Base::SetThreadStopBound;
  // The pause between attempts (default Sleep), for every retry of the
  // stream and of its transfer objects.
  void SetSleepForTest(std::function<void(DWORD)> sleep) { sleep_ = std::move(sleep); }
  // The watcher's stop bound.
  void SetWatcherStopBoundForTest(DWORD milliseconds) noexcept { watcherStopBound_ = milliseconds; }
  // Applied to each transfer object as open makes it.
  void SetTransferSetupForTest(std::function<void(CZLInetConnection&)> setup) {
    transferSetup_ = std::move(setup);
  }
  // Passes the read loop has finished (deliveries or downloads attempted)
  // since open.
  LONG PassesForTest() const noexcept { return passes_.load(); }
  void SetFailureReportIntervalForTest(ULONGLONG milliseconds) noexcept {
    failureReportInterval_ = milliseconds;
  }

 protected:
  CZLStreamFile() = default;
  ~CZLStreamFile() = default;

 private:
  // What the read thread works with, fixed at open.
  struct ReadSide {
    std::u16string path;        // the read path as set
    std::u16string address;     // the read path without user-info
    std::u16string localPath;   // the staging file of an internet path
    std::shared_ptr<CZLInetConnection> transfer;
    LONG interval = 0;          // seconds
  };

  static HRESULT BaseInterfaces(void* object, REFIID iid, void** out) noexcept;
  HRESULT GetText(const platform::Bstr& setting, BSTR* pVal) noexcept;
  HRESULT PutText(platform::Bstr& setting, BSTR newVal, DISPID dispid) noexcept;

  // Makes the transfer object and staging file of one side.
  HRESULT OpenSide(const platform::Bstr& path, const platform::Bstr& user,
                   const platform::Bstr& password, std::shared_ptr<CZLInetConnection>& transfer,
                   std::u16string& localPath);
  // Lets go of the transfer object and deletes the staging file, its
  // retries pausing as the stream's others do (ended by the stop).
  void CloseSide(std::shared_ptr<CZLInetConnection>& transfer,
                 std::u16string& localPath) const noexcept;

  // Delivers the file in pieces; E_FAIL when it cannot be opened.
  HRESULT ReadAndDeliver(const std::u16string& file, const std::u16string& address);
  HRESULT DownloadWithRetry(const ReadSide& side);
  // One download, then the delivery of what came or the failure's status;
  // false when the stream stops meanwhile.
  bool DownloadAndDeliver(const ReadSide& side, CZLFailureRun& failures);
  HANDLE OpenWithRetry(const std::u16string& path, DWORD access, DWORD disposition);
  void Pause(DWORD milliseconds) const;

  platform::Bstr readPath_, writePath_, readUser_, writeUser_, readPassword_, writePassword_;
  LONG readInterval_ = 0;
  // Made by _Open, removed by _Close and the final release.
  std::shared_ptr<CZLInetConnection> readTransfer_, writeTransfer_;
  std::u16string readLocalPath_, writeLocalPath_;
  // The read side's copy for the read thread, and the write side's target
  // for _Write (which takes no object lock): set by _Open, cleared by _Close.
  std::shared_ptr<const ReadSide> readSide_;
  std::u16string writeTarget_;
  // The write path as shown, for the monitor; its own lock, as the hook
  // that reads it takes no object lock.
  std::u16string writeAddress_;
  mutable std::mutex addressLock_;

  std::function<void(DWORD)> sleep_;
  std::function<void(CZLInetConnection&)> transferSetup_;
  DWORD watcherStopBound_ = 500;
  std::atomic<LONG> passes_{0};
  std::atomic<ULONGLONG> failureReportInterval_{kFailureReportInterval};
};
