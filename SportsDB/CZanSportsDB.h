// CZanSportsDB ("ZanSportsDatabase.ZanSportsDB"): the sports database the
// data drivers keep their data in, over one SQLite file per database name.
// It builds a database from a schema document, answers read statements (and
// DELETEs) with record-set text, stores record-set documents, and watches
// query commands, raising event 3001 with the watch's cookie when a watched
// answer changes. Free-threaded: every operation takes the object's one
// mutex, and events are raised after it is released, so a callback sink may
// call back in.
#pragma once

#include <atomic>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "CSportsCatalog.h"
#include "CSportsDbConnection.h"
#include "CSportsWatchList.h"
#include "CZLEventNotifyImpl.h"
#include "ZanSportsDatabase.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/sync.h"

// The event raised when a watched answer changed; its parameter is the
// watch's cookie as VT_I4.
constexpr UINT ZANSPORTSDB_EVENT_WATCH_CHANGED = 3001;

class CZanSportsDB : public platform::ComObjectRoot<CZanSportsDB>,
                     public platform::DispatchImpl<IZanSportsDB>,
                     public CZLEventNotifyImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZanSportsDB>(),
        Interface<IDispatch, IZanSportsDB>(),
        Interface<IZLEventNotifyEx2>(),
        Interface<IZLEventNotifyEx>(),
        Interface<IZLEventNotify>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  // Clients that re-register with the plain forms replace the anonymous
  // target instead of being refused.
  CZanSportsDB() noexcept : CZLEventNotifyImpl(&FreeObjectEventInfo, true) {}
  // Destruction without Close closes.
  void FinalRelease() noexcept;

  // ---- IZanSportsDB ----
  HRESULT Open(BSTR name) override;
  HRESULT Build(IUnknown* schemaDocument, BSTR name) override;
  HRESULT Query(BSTR sql, BSTR* xml) override;
  HRESULT Apply(BSTR recordSetXml) override;
  HRESULT Close() override;
  HRESULT Watch(IZLCACommand* query, LONG* cookie) override;
  HRESULT Unwatch(LONG cookie) override;

  // ---- For tests ----
  void SetBusyTimeoutForTesting(int milliseconds) noexcept { busyTimeoutMs_ = milliseconds; }
  // Makes the column-naming check of Open and Build fail, as on a SQLite
  // build whose column names differ.
  static void ForceNamingCheckFailureForTesting(bool fail) noexcept;

  // The folder the database files lie in: the registry's DataFolder, else
  // <common application data>/Zanovar/ZanSportsDB. Empty when unknown.
  static std::string DataFolder();

 private:
  // Opens `name` (creating folder and file with `create`), checks the
  // column naming and reads the catalogue. Under the mutex.
  HRESULT OpenLocked(const std::u16string& name, bool create, const char* operation);
  void CloseLocked() noexcept;
  bool NamingCheckPasses();
  void RaiseWatchEvents(const std::vector<LONG>& cookies);

  // Held by a store while it writes and evaluates the watches: a query on
  // the host's thread waits for that work (a critical section knows its
  // holder, so where a hold is measured the wait is the holder's work).
  platform::AutoCriticalSection lock_;
  CSportsDbConnection connection_;
  CSportsCatalog catalog_;
  CSportsWatchList watches_;
  std::u16string current_;
  int busyTimeoutMs_ = 5000;
};
