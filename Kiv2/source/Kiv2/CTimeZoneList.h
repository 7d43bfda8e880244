// CTimeZoneList: the process-wide table of time zones the clock converts
// with and the clock query page lists, sorted from the largest bias
// (westernmost) to the smallest, with an index by exact standard name.
//
// Entries live until the table is cleared; callers keep entry pointers after
// the lock is released. The global table loads itself on its first use and
// is never reloaded by the module; a test may call Load() again while no
// page or clock holds an entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CTimeZoneEntry.h"
#include "platform/sync.h"

class CTimeZoneList {
 public:
  CTimeZoneList() = default;
  ~CTimeZoneList() { Clear(); }
  CTimeZoneList(const CTimeZoneList&) = delete;
  CTimeZoneList& operator=(const CTimeZoneList&) = delete;

  // The module's table, loaded on the first call.
  static CTimeZoneList& Global();

  // From the registry's "Time Zones" key when it exists and has a zone,
  // else from the system's tz database. S_FALSE when neither gave a zone.
  HRESULT Load();
  void Clear();

  // Exact, letter case included; null for a null name or no match.
  const CTimeZoneEntry* FindByStandardName(const char16_t* name);
  std::size_t Count();
  const CTimeZoneEntry* Entry(std::size_t index);

 private:
  // Sorts by bias (stable) and rebuilds the index; lock held.
  void Index();
  bool LoadRegistry();
  void LoadSystemZones();

  platform::AutoCriticalSection lock_;
  std::vector<std::unique_ptr<CTimeZoneEntry>> entries_;
  // Looked up by a plain string on every time query: hashed, and no key is
  // built for the lookup.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view name) const noexcept {
      return std::hash<std::u16string_view>{}(name);
    }
  };
  std::unordered_map<std::u16string, const CTimeZoneEntry*, NameHash, std::equal_to<>> index_;
};
