// The picture object over the icons and bitmaps of the test's own resources
// and over pictures made from bytes.
#include <gtest/gtest.h>

#include <QPixmap>

#include "platform/comptr.h"
#include "platform/oleauto.h"
#include "platform/olectl.h"
#include "platform/qt_picture.h"
#include "platform/stream.h"
#include "platform/winres.h"

namespace platform::test {
namespace {

// Fills the union member that fits the type: icons go to icon.hicon and any other type to
// bmp.hbitmap. The own flag is passed on unchanged; a failed creation is recorded as a test
// failure and does not stop the caller.
ComPtr<IPicture> MakePicture(SHORT type, HANDLE handle, BOOL own) {
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = static_cast<UINT>(type);
  if (type == PICTYPE_ICON)
    description.icon.hicon = static_cast<HICON>(handle);
  else
    description.bmp.hbitmap = static_cast<HBITMAP>(handle);
  ComPtr<IPicture> picture;
  EXPECT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, own,
                                     picture.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return picture;
}

// Reads a property through Invoke, as a script would. The expected type also selects the VARIANT
// member, so it must be VT_I2 or VT_I4; neither owns memory, so the result needs no clearing.
LONG GetProperty(IPictureDisp* picture, DISPID id, VARTYPE expected) {
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(picture->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, expected);
  return expected == VT_I2 ? result.iVal : result.lVal;
}

TEST(PictureTest, IconFromResourcesKeepsItsHandleAfterTheLastRelease) {
  const HICON icon = LoadIconW(ThisModule(), MAKEINTRESOURCEW(212));
  ASSERT_NE(icon, nullptr);
  // Declared outside the block so that the handle can still be looked up after the picture object
  // is gone.
  OLE_HANDLE handle = 0;
  {
    ComPtr<IPicture> picture = MakePicture(PICTYPE_ICON, icon, TRUE);
    ASSERT_TRUE(picture);
    SHORT type = 0;
    LONG width = 0, height = 0;
    DWORD attributes = 0;
    EXPECT_EQ(picture->get_Type(&type), S_OK);
    EXPECT_EQ(type, PICTYPE_ICON);
    EXPECT_EQ(picture->get_Handle(&handle), S_OK);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(picture->get_Width(&width), S_OK);
    EXPECT_EQ(picture->get_Height(&height), S_OK);
    // Sizes are in hundredths of a millimetre. An icon of 32 pixels at 96 per inch gives 32 * 2540
    // / 96 = 846.67, which rounds to 847.
    EXPECT_EQ(width, 847);
    EXPECT_EQ(height, 847);
    EXPECT_EQ(picture->get_Attributes(&attributes), S_OK);
    EXPECT_EQ(attributes, PICTURE_TRANSPARENT);
    EXPECT_NE(PictureObjectFromHandle(handle), nullptr);

    ComPtr<IPictureDisp> disp;
    ASSERT_EQ(picture.As(&disp), S_OK);
    EXPECT_EQ(GetProperty(disp.Get(), DISPID_PICT_TYPE, VT_I2), PICTYPE_ICON);
    EXPECT_EQ(GetProperty(disp.Get(), DISPID_PICT_WIDTH, VT_I4), 847);
    EXPECT_EQ(GetProperty(disp.Get(), DISPID_PICT_HEIGHT, VT_I4), 847);
    // The property is a signed VT_I4 while OLE_HANDLE is unsigned, so it is cast back before
    // comparing.
    EXPECT_EQ(static_cast<OLE_HANDLE>(GetProperty(disp.Get(), DISPID_PICT_HANDLE, VT_I4)), handle);
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(disp->Invoke(DISPID_PICT_RENDER, IID_NULL, 0, DISPATCH_METHOD, &none, &result,
                           nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Starts at a wrong value so that the zero below proves the call wrote it.
    UINT count = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    const QIcon qicon = QIconFromPicture(picture.Get());
    ASSERT_FALSE(qicon.isNull());
    EXPECT_EQ(qicon.pixmap(32, 32).size(), QSize(32, 32));
    EXPECT_EQ(QPixmapFromPicture(picture.Get(), QSize(16, 16)).size(), QSize(16, 16));

    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    LONG saved = 0;
    EXPECT_EQ(picture->SaveAsFile(stream.Get(), TRUE, &saved), S_OK);
    // The stream must receive as many bytes as the stored picture has, not a newly encoded image
    // of another size.
    EXPECT_EQ(static_cast<size_t>(saved), PictureFromHandle(icon)->Bytes().size());
  }
  // Two lookups are compared: this one finds the COM object for a handle and fails after the last
  // release, while the next finds the picture data behind it. Passing TRUE for ownership does not
  // end a loaded icon.
  EXPECT_EQ(PictureObjectFromHandle(handle), nullptr);
  EXPECT_NE(PictureFromHandle(icon), nullptr) << "loaded icons live as long as the process";
}

TEST(PictureTest, PictureFromBytesEndsWithItsLastHolder) {
  const auto loaded = LoadPicture(ThisModule(), PICTYPE_ICON, 212);
  ASSERT_NE(loaded, nullptr);
  HANDLE handle = nullptr;
  {
    // A copy made from the bytes gets a handle of its own, whose life depends on its holders
    // rather than on the process.
    auto bytes = Picture::FromBytes(loaded->Bytes(), PICTYPE_ICON);
    ASSERT_NE(bytes, nullptr);
    handle = bytes->Handle();
    ComPtr<IPicture> picture = MakePicture(PICTYPE_ICON, handle, TRUE);
    // Drops the test's own share, so from here the COM picture alone keeps the handle valid until
    // the block ends.
    bytes.reset();
    EXPECT_NE(PictureFromHandle(handle), nullptr) << "the picture holds it";
  }
  EXPECT_EQ(PictureFromHandle(handle), nullptr);
}

TEST(PictureTest, BitmapAndEmptyPictures) {
  const HBITMAP bitmap = LoadBitmapW(ThisModule(), MAKEINTRESOURCEW(301));
  ASSERT_NE(bitmap, nullptr);
  ComPtr<IPicture> picture = MakePicture(PICTYPE_BITMAP, bitmap, FALSE);
  SHORT type = 0;
  DWORD attributes = 9;
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  EXPECT_EQ(picture->get_Attributes(&attributes), S_OK);
  EXPECT_EQ(attributes, 0u);
  // With no size given, the pixmap has the bitmap's own 8 x 4 pixels.
  EXPECT_EQ(QPixmapFromPicture(picture.Get()).size(), QSize(8, 4));

  // A null description and a zeroed one both succeed and give an empty picture, with handle 0 and
  // a null icon.
  for (PICTDESC* description : {static_cast<PICTDESC*>(nullptr), new PICTDESC{}}) {
    ComPtr<IPicture> empty;
    ASSERT_EQ(OleCreatePictureIndirect(description, IID_IPicture, FALSE,
                                       empty.ReleaseAndGetVoidAddressOf()),
              S_OK);
    OLE_HANDLE handle = 7;
    EXPECT_EQ(empty->get_Handle(&handle), S_OK);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(QIconFromPicture(empty.Get()).isNull());
    // Deleting the null pointer of the first round does nothing, so one statement serves both
    // rounds.
    delete description;
  }
}

TEST(PictureTest, RefusedDescriptions) {
  ComPtr<IPicture> picture;
  // A real picture type with a correct structure size is still refused, so only the type can be
  // the cause.
  PICTDESC metafile{sizeof(PICTDESC), static_cast<UINT>(PICTYPE_METAFILE), {}};
  EXPECT_EQ(OleCreatePictureIndirect(&metafile, IID_IPicture, FALSE,
                                     picture.ReleaseAndGetVoidAddressOf()),
            E_INVALIDARG);
  PICTDESC bogus{};
  bogus.picType = static_cast<UINT>(PICTYPE_ICON);
  // A made-up number that no loaded picture uses as its handle. It must be looked up and refused,
  // not followed as a pointer.
  bogus.icon.hicon = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(OleCreatePictureIndirect(&bogus, IID_IPicture, FALSE,
                                     picture.ReleaseAndGetVoidAddressOf()),
            E_INVALIDARG);
}

}  // namespace
}  // namespace platform::test
