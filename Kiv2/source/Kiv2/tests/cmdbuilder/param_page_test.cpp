// The parameter page in the platform's property frame, offscreen, on real
// parameters of the core module.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include <string>
#include <vector>

#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::DialogAction;
using platform::test::Do;

// Runs the parameter property page inside a real property frame and checks what it shows and what
// it writes back. SetUp registers the core module on a fresh registry, which the lookups by ProgID
// in New depend on. Each test builds objects, hands them to Frame with a script of dialog actions,
// and reads the objects again once the frame has closed. Because Frame returns only after the
// dialog ends, the checks that follow it see the final state.
class ParamPage : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  }

  template <class I>
  static ComPtr<I> New(const char16_t* progId, REFIID iid) {
    // Failures here are recorded but do not stop the test, so a caller can receive a null pointer
    // and has to check it before use.
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return object;
  }

  // Gives back null when creation failed, so the setters are not called on a missing object.
  static ComPtr<IZLCAParameter> Parameter(const char16_t* name, const VARIANT& value) {
    ComPtr<IZLCAParameter> parameter = New<IZLCAParameter>(u"ZKiv2.Parameter", IID_IZLCAParameter);
    if (parameter) {
      EXPECT_EQ(parameter->put_Name(Bstr(name).Get()), S_OK);
      EXPECT_EQ(parameter->put_Value(value), S_OK);
    }
    return parameter;
  }

  // The vector holds raw pointers without a reference of its own, so the caller's ComPtrs must
  // stay alive until this returns. The list of pages has one entry, CLSID_CPPParamGeneral.
  static HRESULT Frame(std::vector<IUnknown*> objects, std::vector<DialogAction> script) {
    return platform::test::RunWithDialog(
        [&] {
          return OleCreatePropertyFrame(nullptr, 50, 50, u"Parameter",
                                        static_cast<ULONG>(objects.size()), objects.data(), 1,
                                        &CLSID_CPPParamGeneral, 0, 0, nullptr);
        },
        std::move(script));
  }

  static QLineEdit* Edit(QDialog& dialog, int id) {
    return platform::test::Control<QLineEdit>(&dialog, id);
  }

  // The action captures the two pointers, not the characters behind them. The strings must
  // therefore live until the script runs, which literals do.
  static DialogAction Type(const char* name, const char* value) {
    return Do([name, value](QDialog& dialog) {
      QLineEdit* nameEdit = Edit(dialog, 203);
      QLineEdit* valueEdit = Edit(dialog, 204);
      ASSERT_TRUE(nameEdit && valueEdit);
      nameEdit->setText(QString::fromUtf8(name));
      valueEdit->setText(QString::fromUtf8(value));
    });
  }

  // The view points into the Bstr, so the text is copied and converted before that goes out of
  // scope.
  static std::string NameOf(IZLCAParameter* parameter) {
    Bstr name;
    parameter->get_Name(name.Out());
    return platform::Utf16ToUtf8(std::u16string(name.View()));
  }
};

TEST_F(ParamPage, ShowsTheFirstAndWritesAll) {
  platform::Variant five;
  five.vt = VT_I4;
  five.lVal = 5;
  const platform::Variant text{std::u16string_view(u"t")};
  ComPtr<IZLCAParameter> x = Parameter(u"x", five);
  ComPtr<IZLCAParameter> y = Parameter(u"y", text);
  // The order matters: the page fills its fields from x, the first object, and shows the integer 5
  // as "5". On OK the typed texts go to both objects, so y loses its own name and text as well.
  EXPECT_EQ(Frame({x.Get(), y.Get()},
                  {Do([](QDialog& dialog) {
                     QLineEdit* name = Edit(dialog, 203);
                     QLineEdit* value = Edit(dialog, 204);
                     ASSERT_TRUE(name && value);
                     EXPECT_EQ(name->text().toStdString(), "x");
                     EXPECT_EQ(value->text().toStdString(), "5");
                     auto* optional = platform::test::Control<QCheckBox>(&dialog, 223);
                     ASSERT_TRUE(optional);
                     EXPECT_FALSE(optional->isEnabled());
                   }),
                   Type("n", "1.5"), Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  for (IZLCAParameter* parameter : {x.Get(), y.Get()}) {
    EXPECT_EQ(NameOf(parameter), "n");
    platform::Variant value;
    parameter->get_Value(value.Out());
    // "1.5" has a decimal point and so arrives as VT_R4. 1.5 is exact in a float, so comparing for
    // equality is sound.
    EXPECT_EQ(value.vt, VT_R4);
    EXPECT_EQ(value.fltVal, 1.5f);
  }

  // An empty name is written like any other, and "abc", being no number, is stored as a string.
  EXPECT_EQ(Frame({x.Get(), y.Get()}, {Type("", "abc"), Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  for (IZLCAParameter* parameter : {x.Get(), y.Get()}) {
    EXPECT_EQ(NameOf(parameter), "");
    platform::Variant value;
    parameter->get_Value(value.Out());
    // Stops the test on another type, because bstrVal shares its storage with the numeric members
    // and would be read as a pointer.
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(value.bstrVal), u"abc");
  }
}

TEST_F(ParamPage, CancelAndObjectsThatAreNoParameterChangeNothing) {
  const platform::Variant text{std::u16string_view(u"kept")};
  ComPtr<IZLCAParameter> x = Parameter(u"x", text);
  // Cancel still makes the frame return S_OK, so only the unchanged name shows that the typed "n"
  // was dropped.
  EXPECT_EQ(Frame({x.Get()}, {Type("n", "7"), Click(ById<QAbstractButton>(IDCANCEL))}), S_OK);
  EXPECT_EQ(NameOf(x.Get()), "x");

  // A ZKiv2.Value object also has a name, but the page does not treat it as a parameter: both
  // fields stay empty, and OK must not write that emptiness over "v".
  ComPtr<IZLCAValue> value = New<IZLCAValue>(u"ZKiv2.Value", IID_IZLCAValue);
  ASSERT_TRUE(value);
  ASSERT_EQ(value->put_Name(Bstr(u"v").Get()), S_OK);
  EXPECT_EQ(Frame({value.Get()},
                  {Do([](QDialog& dialog) {
                     QLineEdit* name = Edit(dialog, 203);
                     QLineEdit* shown = Edit(dialog, 204);
                     ASSERT_TRUE(name && shown);
                     EXPECT_TRUE(name->text().isEmpty());
                     EXPECT_TRUE(shown->text().isEmpty());
                   }),
                   Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  Bstr name;
  value->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"v");
}

}  // namespace
