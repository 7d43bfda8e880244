/*
 * Builds the zone table from the registry or, failing that, from the platform's zones, then sorts
 * and indexes it. Load holds the lock through all of these steps, as the private loaders take none
 * themselves. The vector owns the entries through unique_ptr, so sorting moves the owners while
 * the raw pointers in the index stay valid.
 */
#include "CTimeZoneList.h"

#include <algorithm>

#include "platform/timezone.h"

namespace {

constexpr const char16_t* kTimeZonesKey =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
constexpr DWORD kNameBufferLength = 260;

}  // namespace

CTimeZoneList& CTimeZoneList::Global() {
  // Loaded by its first user, not at module load: most processes that
  // load the module never run a clock.
  static CTimeZoneList list;
  // The static initialiser runs Load once; threads arriving meanwhile wait for it, so none sees a
  // half-filled table.
  static const bool loaded = (list.Load(), true);
  (void)loaded;
  return list;
}

HRESULT CTimeZoneList::Load() {
  platform::CriticalSectionLock lock(lock_);
  entries_.clear();
  index_.clear();
  if (!LoadRegistry()) LoadSystemZones();
  Index();
  return entries_.empty() ? S_FALSE : S_OK;
}

bool CTimeZoneList::LoadRegistry() {
  HKEY zones = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeZonesKey, 0, KEY_READ, &zones) != ERROR_SUCCESS)
    return false;
  bool anySubkey = false;
  try {
    for (DWORD i = 0;; ++i) {
      char16_t name[kNameBufferLength] = {};
      DWORD length = kNameBufferLength;
      if (RegEnumKeyExW(zones, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      // Set before the zone is opened, so subkeys that cannot be read still rule out the system
      // fallback.
      anySubkey = true;
      HKEY zone = nullptr;
      if (RegOpenKeyExW(zones, name, 0, KEY_READ, &zone) != ERROR_SUCCESS) continue;
      auto entry = std::make_unique<CTimeZoneEntry>();
      const bool read = entry->Read(zone);
      RegCloseKey(zone);
      if (read) entries_.push_back(std::move(entry));
    }
  } catch (...) {
    // What was read so far stays.
  }
  RegCloseKey(zones);
  return anySubkey;
}

void CTimeZoneList::LoadSystemZones() {
  try {
    for (auto& zone : platform::SystemTimeZones())
      entries_.push_back(
          std::make_unique<CTimeZoneEntry>(zone.information, std::move(zone.display)));
  } catch (...) {
  }
}

void CTimeZoneList::Index() {
  // Larger bias first: 480 comes before 0, and 0 before -60. Equal biases keep their load order.
  std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a->Information().Bias > b->Information().Bias;
  });
  // Runs after the sort, as emplace keeps the first entry of a repeated name: the one with the
  // largest bias.
  for (const auto& entry : entries_)
    index_.emplace(std::u16string(entry->StandardName()), entry.get());
}

void CTimeZoneList::Clear() {
  platform::CriticalSectionLock lock(lock_);
  // The index goes first, as it points into the entries.
  index_.clear();
  entries_.clear();
}

const CTimeZoneEntry* CTimeZoneList::FindByStandardName(const char16_t* name) {
  if (!name) return nullptr;
  platform::CriticalSectionLock lock(lock_);
  const auto found = index_.find(std::u16string_view(name));
  return found == index_.end() ? nullptr : found->second;
}

std::size_t CTimeZoneList::Count() {
  platform::CriticalSectionLock lock(lock_);
  return entries_.size();
}

const CTimeZoneEntry* CTimeZoneList::Entry(std::size_t index) {
  platform::CriticalSectionLock lock(lock_);
  return index < entries_.size() ? entries_[index].get() : nullptr;
}
