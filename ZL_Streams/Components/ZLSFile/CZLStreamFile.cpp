#include "CZLStreamFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "CZLFileChangeWatcher.h"
#include "FileUtilities.h"
#include "InetUrl.h"
#include "TransferObjects.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace {

// A setting that one of the two file pages edits.
constexpr XmlPropMapEntry PageEditedRow(const OLECHAR* path, DISPID dispid, VARTYPE type,
                                        const CLSID* page) noexcept {
  XmlPropMapEntry row = XmlDispatchRow(path, dispid, &IID_IZLStream, type);
  row.pageClsid = page;
  return row;
}

HRESULT NewText(std::u16string_view text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::u16string TextOf(const platform::Bstr& text) {
  const BSTR raw = text.Get();
  return raw ? std::u16string(raw, SysStringLen(raw)) : std::u16string();
}

// The wait of the read loop for an interval in seconds: none for 0 or less,
// and never the infinite wait for a finite interval.
DWORD IntervalWait(LONG seconds) noexcept {
  if (seconds <= 0) return INFINITE;
  const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000u;
  return static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1));
}

}  // namespace

// ---- The class ----------------------------------------------------------------------------

std::span<const platform::InterfaceEntry> CZLStreamFile::InterfaceMap() noexcept {
  static constexpr platform::InterfaceEntry map[] = {
      Interface<IZLStreamFile>(),
      PagesEntry(),
      {nullptr, nullptr, &BaseInterfaces},
  };
  return map;
}

HRESULT CZLStreamFile::BaseInterfaces(void* object, REFIID iid, void** out) noexcept {
  return platform::QueryBaseInterfaceMap<Base>(object, iid, out);
}

XmlPropMapEntry* CZLStreamFile::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeTransportPropMap<CZLStreamFile>(
      std::array{&CLSID_CZLSPPFile, &CLSID_CZLSPPFileInet},
      std::array{
          PageEditedRow(u"File/@ReadPath", DISPID_ZLSFILE_READPATH, VT_BSTR, &CLSID_CZLSPPFile),
          PageEditedRow(u"File/@WritePath", DISPID_ZLSFILE_WRITEPATH, VT_BSTR, &CLSID_CZLSPPFile),
          PageEditedRow(u"File/@ReadInterval", DISPID_ZLSFILE_READINTVL, VT_I4, &CLSID_CZLSPPFile),
          PageEditedRow(u"File/@ReadUser", DISPID_ZLSFILE_READUSER, VT_BSTR, &CLSID_CZLSPPFileInet),
          PageEditedRow(u"File/@ReadPassword", DISPID_ZLSFILE_READPSW, VT_BSTR,
                        &CLSID_CZLSPPFileInet),
          PageEditedRow(u"File/@WriteUser", DISPID_ZLSFILE_WRITEUSER, VT_BSTR,
                        &CLSID_CZLSPPFileInet),
          PageEditedRow(u"File/@WritePassword", DISPID_ZLSFILE_WRITEPSW, VT_BSTR,
                        &CLSID_CZLSPPFileInet),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CZLStreamFile::FinalConstruct() noexcept {
  // The base aggregates the free-threaded marshaler; its failure fails the creation.
  const HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  readInterval_ = 0;
  // A missing icon leaves the picture empty; the stream works without it.
  LoadPicture(kIconId);
  return S_OK;
}

void CZLStreamFile::FinalRelease() noexcept {
  Base::FinalRelease();
  CZLCritSecLock lock(objectLock_);
  // Closed by the base's close sequence; an open that failed half-way keeps
  // nothing either.
  CloseSide(readTransfer_, readLocalPath_);
  CloseSide(writeTransfer_, writeLocalPath_);
  readSide_.reset();
}

// ---- Settings ---------------------------------------------------------------------------

HRESULT CZLStreamFile::GetText(const platform::Bstr& setting, BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  return setting.CopyTo(pVal);
}

HRESULT CZLStreamFile::PutText(platform::Bstr& setting, BSTR newVal, DISPID dispid) noexcept {
  platform::Bstr copy;
  if (newVal) {
    copy.Attach(SysAllocStringLen(newVal, SysStringLen(newVal)));
    if (!copy.Get()) return E_OUTOFMEMORY;
  }
  {
    CZLCritSecLock lock(objectLock_);
    setting = std::move(copy);
  }
  FirePropertyChange(dispid);
  return S_OK;
}

HRESULT CZLStreamFile::get_ReadPath(BSTR* pVal) { return GetText(readPath_, pVal); }
HRESULT CZLStreamFile::put_ReadPath(BSTR newVal) {
  return PutText(readPath_, newVal, DISPID_ZLSFILE_READPATH);
}
HRESULT CZLStreamFile::get_WritePath(BSTR* pVal) { return GetText(writePath_, pVal); }
HRESULT CZLStreamFile::put_WritePath(BSTR newVal) {
  return PutText(writePath_, newVal, DISPID_ZLSFILE_WRITEPATH);
}
HRESULT CZLStreamFile::get_ReadUser(BSTR* pVal) { return GetText(readUser_, pVal); }
HRESULT CZLStreamFile::put_ReadUser(BSTR newVal) {
  return PutText(readUser_, newVal, DISPID_ZLSFILE_READUSER);
}
HRESULT CZLStreamFile::get_WriteUser(BSTR* pVal) { return GetText(writeUser_, pVal); }
HRESULT CZLStreamFile::put_WriteUser(BSTR newVal) {
  return PutText(writeUser_, newVal, DISPID_ZLSFILE_WRITEUSER);
}
HRESULT CZLStreamFile::get_ReadPassword(BSTR* pVal) { return GetText(readPassword_, pVal); }
HRESULT CZLStreamFile::put_ReadPassword(BSTR newVal) {
  return PutText(readPassword_, newVal, DISPID_ZLSFILE_READPSW);
}
HRESULT CZLStreamFile::get_WritePassword(BSTR* pVal) { return GetText(writePassword_, pVal); }
HRESULT CZLStreamFile::put_WritePassword(BSTR newVal) {
  return PutText(writePassword_, newVal, DISPID_ZLSFILE_WRITEPSW);
}

HRESULT CZLStreamFile::get_ReadInterval(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = readInterval_;
  return S_OK;
}

HRESULT CZLStreamFile::put_ReadInterval(LONG newVal) {
  {
    CZLCritSecLock lock(objectLock_);
    readInterval_ = newVal;
  }
  FirePropertyChange(DISPID_ZLSFILE_READINTVL);
  return S_OK;
}

HRESULT CZLStreamFile::get_ReadLocalPath(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  return NewText(readLocalPath_, pVal);
}

HRESULT CZLStreamFile::get_WriteLocalPath(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  return NewText(writeLocalPath_, pVal);
}

// ---- Texts --------------------------------------------------------------------------------

HRESULT CZLStreamFile::_GetDescription(BSTR* text) {
  return NewText(u"FILE stream used for local and internet file transfers.", text);
}

HRESULT CZLStreamFile::_GetTypeName(BSTR* text) { return NewText(u"FILE", text); }

HRESULT CZLStreamFile::_GetConfiguration(BSTR* text) {
  if (!text) return E_POINTER;
  std::u16string configuration;
  try {
    CZLCritSecLock lock(objectLock_);
    configuration = platform::FormatWide(u"In: %s, Out: %s, Secs: %d",
                                      UrlWithoutUserInfo(TextOf(readPath_)).c_str(),
                                      UrlWithoutUserInfo(TextOf(writePath_)).c_str(),
                                      static_cast<int>(readInterval_));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return NewText(configuration, text);
}

std::u16string CZLStreamFile::_GetMonitorAddress() {
  std::lock_guard<std::mutex> guard(addressLock_);
  return writeAddress_;
}

// ---- Open and close -------------------------------------------------------------------------

HRESULT CZLStreamFile::OpenSide(const platform::Bstr& path, const platform::Bstr& user,
                                const platform::Bstr& password,
                                std::shared_ptr<CZLInetConnection>& transfer,
                                std::u16string& localPath) {
  const std::u16string text = TextOf(path);
  HRESULT hr = MakeTransferObject(text.c_str(), transfer);
  if (FAILED(hr) || !transfer) return hr;
  transfer->SetCancelEvent(stopEvent_);
  if (sleep_) transfer->SetSleepForTest(sleep_);
  if (transferSetup_) transferSetup_(*transfer);
  hr = MakeTemporaryFile(localPath);
  if (SUCCEEDED(hr)) {
    const std::u16string userText = TextOf(user);
    const std::u16string passwordText = TextOf(password);
    hr = transfer->Open(text.c_str(), userText.c_str(), passwordText.c_str());
  }
  if (FAILED(hr)) CloseSide(transfer, localPath);
  return hr;
}

void CZLStreamFile::CloseSide(std::shared_ptr<CZLInetConnection>& transfer,
                              std::u16string& localPath) const noexcept {
  if (transfer) {
    transfer->CloseConnectionHandle();
    transfer->CloseInternetHandle();
    transfer.reset();
  }
  if (!localPath.empty()) {
    // A file that cannot be deleted stays behind; the stream forgets it. One
    // that is gone already needs no attempts (and no pauses between them).
    // The pauses end on the stop: Close and the final release set it before
    // they get here, and a Close that comes while a failed Open cleans up
    // cuts that clean-up short.
    if (PathExists(localPath.c_str()))
      DeleteFileWithRetry(localPath.c_str(), [this](DWORD milliseconds) { Pause(milliseconds); });
    localPath.clear();
  }
}

HRESULT CZLStreamFile::_Open() {
  CZLCritSecLock lock(objectLock_);
  std::shared_ptr<CZLInetConnection> readTransfer, writeTransfer;
  std::u16string readLocal, writeLocal;
  HRESULT hr = OpenSide(readPath_, readUser_, readPassword_, readTransfer, readLocal);
  if (FAILED(hr)) return hr;
  hr = OpenSide(writePath_, writeUser_, writePassword_, writeTransfer, writeLocal);
  if (FAILED(hr)) {
    CloseSide(readTransfer, readLocal);
    return hr;
  }
  try {
    auto side = std::make_shared<ReadSide>();
    side->path = TextOf(readPath_);
    side->address = UrlWithoutUserInfo(side->path);
    side->localPath = readLocal;
    side->transfer = readTransfer;
    side->interval = readInterval_;
    const std::u16string writePath = TextOf(writePath_);
    writeTarget_ = writeTransfer ? writeLocal : writePath;
    {
      std::lock_guard<std::mutex> guard(addressLock_);
      writeAddress_ = UrlWithoutUserInfo(writePath);
    }
    readSide_ = std::move(side);
  } catch (...) {
    CloseSide(readTransfer, readLocal);
    CloseSide(writeTransfer, writeLocal);
    return E_OUTOFMEMORY;
  }
  readTransfer_ = std::move(readTransfer);
  writeTransfer_ = std::move(writeTransfer);
  readLocalPath_ = std::move(readLocal);
  writeLocalPath_ = std::move(writeLocal);
  passes_ = 0;
  return S_OK;
}

HRESULT CZLStreamFile::_Close() {
  CZLCritSecLock lock(objectLock_);
  CloseSide(readTransfer_, readLocalPath_);
  CloseSide(writeTransfer_, writeLocalPath_);
  readSide_.reset();
  writeTarget_.clear();
  std::lock_guard<std::mutex> guard(addressLock_);
  writeAddress_.clear();
  return S_OK;
}

// The transfer objects also watch the stop event (a stop that comes between
// the two requests of a retry is not lost); the cancel ends the request
// running now without waiting for its next progress call.
void CZLStreamFile::_StopReadThread() noexcept {
  SetEvent(stopEvent_);
  if (readTransfer_) readTransfer_->Cancel();
  if (writeTransfer_) writeTransfer_->Cancel();
  StopThread(readThread_);
}

// ---- Retries ---------------------------------------------------------------------------------

// The pause between attempts ends early when the stream stops.
void CZLStreamFile::Pause(DWORD milliseconds) const {
  if (sleep_) {
    sleep_(milliseconds);
    return;
  }
  WaitForSingleObject(stopEvent_, milliseconds);
}

HANDLE CZLStreamFile::OpenWithRetry(const std::u16string& path, DWORD access, DWORD disposition) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    HANDLE file = CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file && file != INVALID_HANDLE_VALUE) return file;
    Pause(kRetryPause);
  }
  return INVALID_HANDLE_VALUE;
}

// ---- Reading ----------------------------------------------------------------------------------

HRESULT CZLStreamFile::ReadAndDeliver(const std::u16string& file, const std::u16string& address) {
  HANDLE handle = OpenWithRetry(file, GENERIC_READ, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    passes_.fetch_add(1);
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  BYTE piece[kPieceSize];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, piece, kPieceSize, &read, nullptr)) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      break;
    }
    if (read == 0) break;
    HandleReceivedData(piece, static_cast<LONG>(read), address.c_str());
    // A long file gives way to Close between its pieces (Close marks the
    // stream closing before it waits for this thread).
    if (closing_.load(std::memory_order_relaxed)) break;
  }
  for (int attempt = 0; attempt < kAttempts && !CloseHandle(handle); ++attempt) Pause(kRetryPause);
  passes_.fetch_add(1);
  return hr;
}

HRESULT CZLStreamFile::DownloadWithRetry(const ReadSide& side) {
  HRESULT hr = side.transfer->GetFile(side.localPath.c_str());
  if (SUCCEEDED(hr) || WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return hr;
  // The next request connects anew.
  side.transfer->CloseConnectionHandle();
  return side.transfer->GetFile(side.localPath.c_str());
}

// A failed download delivers nothing: the staging file still holds the last
// good copy, and handing it over again would tell the receivers that the
// feed is alive. The failure is raised as a status instead, the first of a
// run at once and then at most once per report interval while it lasts, so
// a host that stays down for hours does not flood the status events.
bool CZLStreamFile::DownloadAndDeliver(const ReadSide& side, CZLFailureRun& failures) {
  const HRESULT hr = DownloadWithRetry(side);
  if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return false;
  if (SUCCEEDED(hr)) {
    failures.Succeeded();
    ReadAndDeliver(side.localPath, side.address);
    return true;
  }
  passes_.fetch_add(1);
  if (!failures.FailedAt(platform::MonotonicMilliseconds(), failureReportInterval_.load())) return true;
  std::u16string context = u"FILE download";
  try {
    // The transfer's text names the address in its wire form, never with
    // its user-info or password.
    const std::u16string& reason = side.transfer->LastError();
    if (!reason.empty()) context += u": " + reason;
  } catch (...) {
  }
  FireStatus(hr == E_ABORT ? E_FAIL : hr, context.c_str());
  return true;
}

DWORD CZLStreamFile::_ReadThreadFunc() {
  std::shared_ptr<const ReadSide> side = readSide_;
  if (!side || side->path.empty()) return 0;
  const DWORD wait = IntervalWait(side->interval);
  const bool internet = side->transfer != nullptr;
  const std::u16string& watched = internet ? side->localPath : side->path;
  CZLFailureRun failures;
  if (internet && !DownloadAndDeliver(*side, failures)) return 0;

  CZLFileChangeWatcher watcher(watched, true);
  watcher.SetStopBoundForTest(watcherStopBound_);
  if (FAILED(watcher.Start()) && !internet) {
    // Without a watcher the open-time delivery is made here; the interval
    // still works.
    ReadAndDeliver(watched, side->address);
  }
  const HANDLE change = watcher.ChangeEvent();
  for (;;) {
    const HANDLE waits[] = {stopEvent_, change};
    const DWORD woken = WaitForMultipleObjects(change ? 2 : 1, waits, FALSE, wait);
    if (woken == WAIT_OBJECT_0) break;
    if (woken == WAIT_OBJECT_0 + 1) {
      // The staging copy of an internet file changes only by the downloads
      // here, which deliver it themselves.
      if (!internet) ReadAndDeliver(watched, side->address);
    } else if (woken == WAIT_TIMEOUT) {
      if (!internet) {
        ReadAndDeliver(watched, side->address);
      } else if (!DownloadAndDeliver(*side, failures)) {
        break;
      }
    } else if (WaitForSingleObject(stopEvent_, 100) == WAIT_OBJECT_0) {
      // A failed wait is tried again after a pause, not at once.
      break;
    }
  }
  watcher.Stop();
  return 0;
}

// ---- Writing ----------------------------------------------------------------------------------

HRESULT CZLStreamFile::_Write(BYTE* bytes, ULONG count) {
  HANDLE file = OpenWithRetry(writeTarget_, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  HRESULT hr = S_OK;
  DWORD written = 0;
  if (!WriteFile(file, bytes, count, &written, nullptr)) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  } else if (written < count) {
    hr = E_FAIL;
  }
  CloseHandle(file);
  if (FAILED(hr) || !writeTransfer_) return hr;
  if (SUCCEEDED(writeTransfer_->PutFile(writeLocalPath_.c_str()))) return S_OK;
  if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return E_FAIL;
  writeTransfer_->CloseConnectionHandle();
  return SUCCEEDED(writeTransfer_->PutFile(writeLocalPath_.c_str())) ? S_OK : E_FAIL;
}
