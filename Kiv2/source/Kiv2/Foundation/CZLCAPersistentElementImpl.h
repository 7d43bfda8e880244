// CZLCAPersistentElementImpl<T, I>: a message-model element with every form
// of persistence: the element base, the persistence template, a file of its
// own (IPersistFile) and its property pages from the map.
//
//   class CXValue : public CZLCAPersistentElementImpl<CXValue, IZLCAValue>,
//                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CXValue> { ... };
//
// T supplies the template's class data (XmlClsid, XmlTagName, GetXmlPropMap)
// and may replace the stream forms with SaveToStream(IStream*) and
// LoadFromStream(IStream*), called under the object lock; by default they
// are the template's state block.
//
// One dirty flag, the element base's, answers IsDirty for the stream
// interfaces and the file alike: InitNew sets it; a stream save that asks
// for it, a file save and a file load clear it.
//
// The file's root element is the class's XML element name; a file whose
// root has another name does not load (E_FAIL).
#pragma once

#include "CZLCAElementImpl.h"
#include "IZLXmlPersistImpl.h"
#include "XmlFiles.h"
#include "XmlPropMapPages.h"
#include "platform/PlatformInterfaces.h"
#include <cstring>
#include <string>

template <class T, class I>
class CZLCAPersistentElementImpl : public CZLCAElementImpl<T, I>,
                                   public IZLXmlPersistImpl<T>,
                                   public IPersistFile,
                                   public ISpecifyPropertyPages {
  using Base = CZLCAElementImpl<T, I>;
  using Persist = IZLXmlPersistImpl<T>;

 public:
  using Persist::Load;
  using Persist::Save;

  // Every IPersist base answers the class's CLSID.
  HRESULT GetClassID(CLSID* clsid) override { return Persist::GetClassID(clsid); }

  HRESULT IsDirty() override {
    platform::CriticalSectionLock lock(this->ObjectLock());
    return this->dirty_ ? S_OK : S_FALSE;
  }

  HRESULT InitNew() override {
    platform::CriticalSectionLock lock(this->ObjectLock());
    this->dirty_ = 1;
    return S_OK;
  }

  // ---- IPersistStreamInit and IPersistStream ----
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    platform::CriticalSectionLock lock(this->ObjectLock());
    const HRESULT hr = Self()->SaveToStream(stream);
    if (SUCCEEDED(hr) && clearDirty) this->dirty_ = 0;
    return hr;
  }
  HRESULT Load(IStream* stream) override {
    platform::CriticalSectionLock lock(this->ObjectLock());
    return Self()->LoadFromStream(stream);
  }
  HRESULT SaveToStream(IStream* stream) { return Persist::Save(stream, FALSE); }
  HRESULT LoadFromStream(IStream* stream) { return Persist::Load(stream); }

  // ---- IPersistFile ----
  HRESULT Load(LPCOLESTR fileName, DWORD) override {
    if (!fileName) return E_POINTER;
    platform::CriticalSectionLock lock(this->ObjectLock());
    this->currentFile_.Reset();
    std::u16string root(u"/");
    root += T::XmlTagName();
    const HRESULT hr = LoadObjectFromXmlFile(Identity(), fileName, root.c_str());
    if (FAILED(hr)) return hr;
    this->currentFile_ = platform::Bstr(fileName);
    this->dirty_ = 0;
    return hr;
  }

  HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
    platform::CriticalSectionLock lock(this->ObjectLock());
    const bool named = fileName && *fileName;
    const platform::Bstr target(named ? platform::Bstr(fileName) : this->currentFile_);
    if (SysStringLen(target.Get()) == 0) return E_INVALIDARG;
    const HRESULT hr = SaveObjectToXmlFile(Identity(), target.Get(), T::XmlTagName(), TRUE, TRUE);
    if (FAILED(hr)) return hr;
    if (named && remember) this->currentFile_ = target;
    this->dirty_ = 0;
    return hr;
  }

  HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }

  HRESULT GetCurFile(LPOLESTR* fileName) override {
    if (!fileName) return E_POINTER;
    platform::CriticalSectionLock lock(this->ObjectLock());
    const OLECHAR* current = this->currentFile_.Get() ? this->currentFile_.Get() : u"";
    const size_t bytes = (std::char_traits<char16_t>::length(current) + 1) * sizeof(OLECHAR);
    *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*fileName) return E_OUTOFMEMORY;
    std::memcpy(*fileName, current, bytes);
    return S_OK;
  }

  // ---- ISpecifyPropertyPages ----
  HRESULT GetPages(CAUUID* pages) override {
    return GetXmlPropMapPages(T::GetXmlPropMap(nullptr), pages);
  }

 protected:
  CZLCAPersistentElementImpl() = default;
  ~CZLCAPersistentElementImpl() = default;

  T* Self() noexcept { return static_cast<T*>(this); }
  IUnknown* Identity() noexcept { return Self()->GetControllingUnknown(); }
};
