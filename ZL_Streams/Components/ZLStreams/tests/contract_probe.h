// Reads a generated interface contract the two ways a client meets it: the
// function descriptions of the type information, and the vtable slot a C++
// caller's member pointer names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/typeinfo.h"

namespace contract {

struct Function {
  std::u16string name;
  MEMBERID memid;
  INVOKEKIND invkind;
  int slot;  // vtable slot, from oVft
  WORD flags;
};

// Every function of a dispatch view, in the order the type information lists it.
inline std::vector<Function> Functions(const platform::TypeInfoObject& info) {
  std::vector<Function> out;
  ITypeInfo* ti = info.Get();
  for (UINT i = 0;; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(ti->GetFuncDesc(i, &fd))) break;
    BSTR name = nullptr;
    UINT count = 0;
    EXPECT_EQ(ti->GetNames(fd->memid, &name, 1, &count), S_OK) << i;
    out.push_back({name ? std::u16string(name) : std::u16string(), fd->memid, fd->invkind,
                   static_cast<int>(fd->oVft / static_cast<int>(sizeof(void*))), fd->wFuncFlags});
    SysFreeString(name);
    ti->ReleaseFuncDesc(fd);
  }
  return out;
}

// The slot of the first function named `name` with kind `invkind`, or -1.
inline int SlotOf(const platform::TypeInfoObject& info, std::u16string_view name,
                  INVOKEKIND invkind) {
  for (const Function& f : Functions(info)) {
    if (f.name == name && f.invkind == invkind) return f.slot;
  }
  return -1;
}

// The memid a client gets from GetIDsOfNames.
inline MEMBERID IdOf(const platform::TypeInfoObject& info, const char16_t* name) {
  MEMBERID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  EXPECT_EQ(info.Get()->GetIDsOfNames(names, 1, &id), S_OK);
  return id;
}

// The vtable slot of a virtual member function under the Itanium C++ ABI,
// where a member pointer to a virtual function holds 1 + its byte offset.
template <class Member>
int VtableSlot(Member member) {
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(Member) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &member, sizeof r);
  EXPECT_EQ(r.ptr % 2, 1u) << "not a virtual member";
  return static_cast<int>((r.ptr - 1) / sizeof(void*));
}

// The seven IUnknown and IDispatch functions lead every dispatch view, restricted.
inline void ExpectRestrictedDispatchPrefix(const platform::TypeInfoObject& info) {
  const std::vector<Function> fs = Functions(info);
  ASSERT_GE(fs.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(fs[i].slot, i);
    EXPECT_TRUE(fs[i].flags & FUNCFLAG_FRESTRICTED) << i;
  }
}

}  // namespace contract
