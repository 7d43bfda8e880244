// The picture object of OleCreatePictureIndirect: IPicture and IPictureDisp
// over an icon or bitmap picture (platform::Picture), or empty.
#pragma once

#include <memory>

#include "platform/PlatformInterfaces.h"
#include "platform/object.h"
#include "platform/olectl.h"

namespace platform::ui {

class PictureObject : public ComObjectRoot<PictureObject>, public IPicture, public IPictureDisp {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IPicture>(),
        Interface<IPictureDisp>(),
        Interface<IDispatch, IPictureDisp>(),
    };
    return map;
  }

  // `picture` null: an empty picture. With `own`, `handle` is destroyed
  // when the object goes.
  void Init(std::shared_ptr<Picture> picture, HANDLE handle, bool own);
  void FinalRelease() noexcept;

  // IPicture
  HRESULT get_Handle(OLE_HANDLE* handle) override;
  HRESULT get_hPal(OLE_HANDLE* palette) override;
  HRESULT get_Type(SHORT* type) override;
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override;
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override;
  HRESULT Render(void*, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC,
                 OLE_XSIZE_HIMETRIC, OLE_YSIZE_HIMETRIC, RECT*) override;
  HRESULT set_hPal(OLE_HANDLE) override;
  HRESULT get_CurDC(void** dc) override;
  HRESULT SelectPicture(void*, void** dcOut, OLE_HANDLE* bitmapOut) override;
  HRESULT get_KeepOriginalFormat(BOOL* keep) override;
  HRESULT put_KeepOriginalFormat(BOOL keep) override;
  HRESULT PictureChanged() override;
  HRESULT SaveAsFile(IStream* stream, BOOL saveMemCopy, LONG* size) override;
  HRESULT get_Attributes(ULONG* attributes) override;

  // IDispatch (IPictureDisp)
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                 EXCEPINFO*, UINT*) override;

 private:
  std::shared_ptr<Picture> picture_;
  HANDLE source_ = nullptr;
  bool own_ = false;
  bool keepOriginalFormat_ = false;
  OLE_HANDLE id_ = 0;
};

}  // namespace platform::ui
