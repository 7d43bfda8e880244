// ComPtr<T>: one counted reference to an interface, released on scope exit.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com.h"

namespace platform {

// Holds one reference to a COM-style object and gives it back when the holder goes away. Copies
// and raw pointers add a reference, while moves, Attach and Detach pass an existing one along
// without touching the count. Whatever a callee writes through the ReleaseAndGet slots is taken as
// already counted, which is how As and CoCreateInstance fill a pointer. Assignments build a
// temporary and swap with it, so the old reference is released last.
template <class T>
class ComPtr {
 public:
  using InterfaceType = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference; use Attach() to adopt one the caller already owns.
  explicit ComPtr(T* p) noexcept : p_(p) { AddRefIfAny(); }
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) { AddRefIfAny(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& other) noexcept : p_(other.Get()) {
    AddRefIfAny();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(ComPtr<U>&& other) noexcept : p_(other.Detach()) {}
  ~ComPtr() { ReleaseIfAny(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    // The temporary adds its reference before the old one is dropped, so assigning a pointer to
    // itself cannot take the count through zero: 1, 2, then 1 again.
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    // Adds a reference of its own, so a caller that already owns one must use Attach or it leaks.
    ComPtr(p).Swap(*this);
    return *this;
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // The out-parameter slot: releases what was held first.
  T** ReleaseAndGetAddressOf() noexcept {
    // The slot is overwritten without a Release, so it has to be empty before it is handed out.
    Reset();
    return &p_;
  }
  // The same slot typed for QueryInterface-style out parameters.
  void** ReleaseAndGetVoidAddressOf() noexcept {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  T* const* GetAddressOf() const noexcept { return &p_; }

  void Reset() noexcept {
    // The member is cleared before Release, so code that runs during the object's teardown finds
    // this pointer empty.
    T* old = std::exchange(p_, nullptr);
    if (old) old->Release();
  }
  // Adopts a reference the caller owns.
  void Attach(T* p) noexcept {
    ReleaseIfAny();
    p_ = p;
  }
  // Gives up the reference without releasing it.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
  void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // Hands out a new reference.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    // An empty pointer still succeeds and gives the caller null.
    AddRefIfAny();
    return S_OK;
  }

  HRESULT QueryInterface(REFIID iid, void** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out);
  }
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!out) return E_POINTER;
    return QueryInterface(IidOf<U>(), out->ReleaseAndGetVoidAddressOf());
  }

  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr,
                           DWORD clsctx = CLSCTX_ALL) noexcept {
    // The held object is released before creation starts, so a failed call does not bring it back.
    return ::CoCreateInstance(clsid, outer, clsctx, IidOf<T>(), ReleaseAndGetVoidAddressOf());
  }

  // Compares addresses only; two interfaces of one object can differ here, and IsSameObject covers
  // that case.
  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
  friend bool operator==(const ComPtr& a, const T* b) noexcept { return a.p_ == b; }

 private:
  void AddRefIfAny() const noexcept {
    if (p_) p_->AddRef();
  }
  void ReleaseIfAny() noexcept {
    if (p_) p_->Release();
  }

  T* p_ = nullptr;
};

}  // namespace platform
