// The classes a class allows as its children: loaded once per process from a
// component category on the first request, or a fixed list the class gives.
//
// A class keeps one list for the life of the process (a function-local
// static) and answers GetChildTypes from it:
//
//   HRESULT CMyObject::GetChildTypes(CAUUID* types) {
//     static CZLChildClassList list(CATID_Kiv2ChildObject);
//     return list.GetChildTypes(types);
//   }
//
// A failed load gives an empty list and S_OK from then on; a class registered
// after the first request is not seen while the process lives. The platform's
// RegistryResetForTesting() forgets every loaded list, so tests start clean.
#pragma once

#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/com.h"
#include "platform/types.h"

class CZLChildClassList {
 public:
  // Loaded from `category` on the first request.
  explicit CZLChildClassList(REFCATID category);
  // Always answers these classes.
  explicit CZLChildClassList(std::initializer_list<CLSID> fixedClasses);
  ~CZLChildClassList();
  CZLChildClassList(const CZLChildClassList&) = delete;
  CZLChildClassList& operator=(const CZLChildClassList&) = delete;

  // E_POINTER for null; otherwise the list in task memory that the caller
  // frees (E_OUTOFMEMORY with the count set and no array).
  HRESULT GetChildTypes(CAUUID* types);

  // Forgets every loaded list of the process; run by the registry's reset.
  static void ResetAll();

 private:
  void EnsureLoaded();
  void Forget();

  const bool fromCategory_;
  const CATID category_{};
  std::mutex mutex_;  // guards the first load and the list
  bool loaded_ = false;
  std::vector<CLSID> classes_;
};
