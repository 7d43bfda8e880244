#include "ui/PictureObject.h"

#include <map>
#include <mutex>
#include <string_view>

#include "platform/stream.h"
#include "platform/winuser.h"

namespace platform::ui {
namespace {

// OLE_HANDLE is 32 bits while icon and bitmap handles are pointers, so a
// picture hands out a process-wide id of its own, never reused.
class PictureIds {
 public:
  static PictureIds& Instance() {
    static auto* ids = new PictureIds;
    return *ids;
  }

  OLE_HANDLE Add(std::shared_ptr<Picture> picture) {
    std::lock_guard lock(mutex_);
    if (next_ == 0) return 0;  // all ids used: the picture travels without one
    const OLE_HANDLE id = next_++;
    pictures_.emplace(id, std::move(picture));
    return id;
  }
  void Remove(OLE_HANDLE id) {
    std::lock_guard lock(mutex_);
    pictures_.erase(id);
  }
  std::shared_ptr<Picture> Find(OLE_HANDLE id) {
    std::lock_guard lock(mutex_);
    const auto found = pictures_.find(id);
    return found == pictures_.end() ? nullptr : found->second;
  }

 private:
  std::mutex mutex_;
  OLE_HANDLE next_ = 1;
  std::map<OLE_HANDLE, std::shared_ptr<Picture>> pictures_;
};

LONG Himetric(LONG pixels) { return MulDiv(pixels, 2540, 96); }

}  // namespace

void PictureObject::Init(std::shared_ptr<Picture> picture, HANDLE handle, bool own) {
  picture_ = std::move(picture);
  source_ = handle;
  own_ = own;
  if (picture_) id_ = PictureIds::Instance().Add(picture_);
}

void PictureObject::FinalRelease() noexcept {
  if (id_) PictureIds::Instance().Remove(id_);
  const SHORT type = picture_ ? picture_->Type() : PICTYPE_NONE;
  picture_.reset();
  if (own_ && source_) {
    if (type == PICTYPE_ICON)
      DestroyIcon(static_cast<HICON>(source_));
    else
      DeleteObject(source_);
  }
}

HRESULT PictureObject::get_Handle(OLE_HANDLE* handle) {
  if (!handle) return E_POINTER;
  *handle = id_;
  return S_OK;
}

HRESULT PictureObject::get_hPal(OLE_HANDLE* palette) {
  if (!palette) return E_POINTER;
  *palette = 0;
  return S_OK;
}

HRESULT PictureObject::get_Type(SHORT* type) {
  if (!type) return E_POINTER;
  *type = picture_ ? picture_->Type() : PICTYPE_NONE;
  return S_OK;
}

HRESULT PictureObject::get_Width(OLE_XSIZE_HIMETRIC* width) {
  if (!width) return E_POINTER;
  *width = picture_ ? Himetric(picture_->Width()) : 0;
  return S_OK;
}

HRESULT PictureObject::get_Height(OLE_YSIZE_HIMETRIC* height) {
  if (!height) return E_POINTER;
  *height = picture_ ? Himetric(picture_->Height()) : 0;
  return S_OK;
}

HRESULT PictureObject::Render(void*, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC,
                              OLE_XSIZE_HIMETRIC, OLE_YSIZE_HIMETRIC, RECT*) {
  return E_NOTIMPL;
}

HRESULT PictureObject::set_hPal(OLE_HANDLE) { return E_NOTIMPL; }

HRESULT PictureObject::get_CurDC(void** dc) {
  if (dc) *dc = nullptr;
  return E_NOTIMPL;
}

HRESULT PictureObject::SelectPicture(void*, void** dcOut, OLE_HANDLE* bitmapOut) {
  if (dcOut) *dcOut = nullptr;
  if (bitmapOut) *bitmapOut = 0;
  return E_NOTIMPL;
}

HRESULT PictureObject::get_KeepOriginalFormat(BOOL* keep) {
  if (!keep) return E_POINTER;
  *keep = keepOriginalFormat_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT PictureObject::put_KeepOriginalFormat(BOOL keep) {
  keepOriginalFormat_ = keep != FALSE;
  return S_OK;
}

HRESULT PictureObject::PictureChanged() { return S_OK; }

HRESULT PictureObject::SaveAsFile(IStream* stream, BOOL, LONG* size) {
  if (!stream) return E_POINTER;
  if (size) *size = 0;
  if (!picture_) return S_OK;
  const auto bytes = picture_->Bytes();
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  if (written != bytes.size()) return STG_E_MEDIUMFULL;
  if (size) *size = static_cast<LONG>(written);
  return S_OK;
}

HRESULT PictureObject::get_Attributes(ULONG* attributes) {
  if (!attributes) return E_POINTER;
  *attributes = picture_ && picture_->Type() == PICTYPE_ICON ? PICTURE_TRANSPARENT : 0;
  return S_OK;
}

HRESULT PictureObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT PictureObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT PictureObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if ((!names || !ids) && count > 0) return E_POINTER;
  static constexpr struct {
    std::u16string_view name;
    DISPID id;
  } kMembers[] = {{u"handle", DISPID_PICT_HANDLE}, {u"hpal", DISPID_PICT_HPAL},
                  {u"type", DISPID_PICT_TYPE},     {u"width", DISPID_PICT_WIDTH},
                  {u"height", DISPID_PICT_HEIGHT}, {u"render", DISPID_PICT_RENDER}};
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    std::u16string lower;
    for (const OLECHAR* p = names[i]; p && *p; ++p)
      lower += (*p >= u'A' && *p <= u'Z') ? static_cast<OLECHAR>(*p - u'A' + u'a') : *p;
    for (const auto& member : kMembers) {
      if (member.name == lower) ids[i] = member.id;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT PictureObject::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*,
                              VARIANT* result, EXCEPINFO*, UINT*) {
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  LONG value = 0;
  HRESULT hr = S_OK;
  switch (member) {
    case DISPID_PICT_HANDLE: {
      OLE_HANDLE handle = 0;
      hr = get_Handle(&handle);
      value = static_cast<LONG>(handle);
      break;
    }
    case DISPID_PICT_HPAL:
      value = 0;
      break;
    case DISPID_PICT_TYPE: {
      SHORT type = 0;
      hr = get_Type(&type);
      if (result) {
        VariantInit(result);
        result->vt = VT_I2;
        result->iVal = type;
      }
      return hr;
    }
    case DISPID_PICT_WIDTH:
      hr = get_Width(&value);
      break;
    case DISPID_PICT_HEIGHT:
      hr = get_Height(&value);
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  if (FAILED(hr)) return hr;
  if (result) {
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = value;
  }
  return S_OK;
}

}  // namespace platform::ui

using namespace platform;

HRESULT OleCreatePictureIndirect(LPPICTDESC description, REFIID iid, BOOL fOwn,
                                 LPVOID* picture) noexcept {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  std::shared_ptr<Picture> source;
  HANDLE handle = nullptr;
  if (description && description->picType != static_cast<UINT>(PICTYPE_NONE)) {
    if (description->picType == static_cast<UINT>(PICTYPE_ICON))
      handle = description->icon.hicon;
    else if (description->picType == static_cast<UINT>(PICTYPE_BITMAP))
      handle = description->bmp.hbitmap;
    else
      return E_INVALIDARG;
    source = PictureFromHandle(handle);
    if (!source) return E_INVALIDARG;
  }
  using Object = ComObject<ui::PictureObject>;
  Object* object = nullptr;
  HRESULT hr = Object::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  try {
    object->Init(std::move(source), handle, fOwn != FALSE);
  } catch (...) {
    object->InternalAddRef();
    object->InternalRelease();
    return E_OUTOFMEMORY;
  }
  object->InternalAddRef();
  hr = object->InternalQueryInterface(iid, picture);
  object->InternalRelease();
  return hr;
}

namespace platform {

std::shared_ptr<Picture> PictureObjectFromHandle(OLE_HANDLE handle) noexcept {
  if (handle == 0) return nullptr;
  try {
    return ui::PictureIds::Instance().Find(handle);
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<Picture> PictureOf(IPicture* picture) noexcept {
  if (!picture) return nullptr;
  OLE_HANDLE handle = 0;
  if (FAILED(picture->get_Handle(&handle))) return nullptr;
  return PictureObjectFromHandle(handle);
}

}  // namespace platform
