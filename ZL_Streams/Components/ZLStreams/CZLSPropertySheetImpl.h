// CZLSPropertySheetImpl: what the stream family's sheets (the general sheet,
// the configuration wizard, the stream monitor) share. It implements
// IZLSPropertySheet and IZLSPropertySheet2 and is itself the page site of its
// pages, so a page that asks its site for IZLSPropertySheet gets the sheet
// and reads the named properties its opener put there.
//
// A concrete sheet derives from the object template and from this class,
// lists the interfaces of SheetInterfaces() in its map, and builds its
// window's controls and pages in BuildWindow. The window exists between Open
// and its destruction (Close, the end of a modal run, Finish or Cancel of a
// modeless sheet, or its owner going away); when it goes, every page loses
// its site and the objects and pages are released, so a second Open needs
// SetObjects again.
//
// Members that touch the window run on the GUI thread; called on another
// thread they answer E_UNEXPECTED and write one line to the platform log.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>

#include <utility>
#include <vector>

#include "CZLNamedPropertyStore.h"
#include "Zls.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/guid.h"

class QDialog;
class QFrame;
class QPushButton;
class QRect;
class QWidget;
class CZLSBanner;
class CZLSStepList;

class CZLSPropertySheetImpl : public IZLSPropertySheet2, public IPropertyPageSite {
 public:
  // IZLSPropertySheet
  HRESULT get_Title(BSTR* pVal) override;
  HRESULT put_Title(BSTR newVal) override;
  HRESULT get_Advanced(LONG* pVal) override;
  HRESULT put_Advanced(LONG newVal) override;
  HRESULT get_PageAdvanced(VARIANT varPage, LONG* pVal) override;
  HRESULT put_PageAdvanced(VARIANT varPage, LONG newVal) override;
  HRESULT get_NamedPropCount(LONG* pVal) override;
  HRESULT put_NamedPropCount(LONG newVal) override;
  HRESULT SetObjects(IUnknown** ppUnk, LONG nObjects) override;
  HRESULT Open(HWND hwndParent, LONG lXPos, LONG lYPos, VARIANT_BOOL vbModal) override;
  HRESULT Close() override;
  HRESULT Show(ULONG dwCmdShow) override;
  HRESULT IsOpen() override;
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override;
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override;
  HRESULT ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) override;
  HRESULT GetWindowPos(LONG* plX, LONG* plY) override;
  // IZLSPropertySheet2
  HRESULT get_IsOpen2(VARIANT_BOOL* pVal) override;
  HRESULT Open(void* pvParentHwnd, LONG lXPos, LONG lYPos, VARIANT_BOOL vbModal,
               VARIANT_BOOL* pvbOk) override;

  // IPropertyPageSite
  HRESULT OnStatusChange(DWORD dwFlags) override;
  HRESULT GetLocaleID(LCID* pLocaleID) override;
  HRESULT GetPageContainer(IUnknown** ppUnk) override;
  HRESULT TranslateAccelerator(MSG* pMsg) override;

  // The window while it exists (GUI thread).
  QDialog* Window() const noexcept;

  // A control's place in the dialog template, in dialog units.
  struct TemplateRect {
    int x, y, width, height;
  };
  // The ids and places of a sheet's controls: banner, step list, the sunken
  // page frame and the Finish, Cancel (IDCANCEL) and Apply buttons.
  struct SheetTemplate {
    int bannerId, stepListId, frameId, finishId, applyId;
    TemplateRect banner, stepList, frame, finish, cancel, apply;
  };
  struct SheetControls {
    CZLSBanner* banner;
    CZLSStepList* stepList;
    QFrame* frame;
    QPushButton* finish;
    QPushButton* cancel;
    QPushButton* apply;
  };

 protected:
  struct SheetPage {
    platform::ComPtr<IZLSPropertyPage> page;
    QSize size;  // from GetPageInfo
  };

  CZLSPropertySheetImpl() noexcept;
  virtual ~CZLSPropertySheetImpl();
  CZLSPropertySheetImpl(const CZLSPropertySheetImpl&) = delete;
  CZLSPropertySheetImpl& operator=(const CZLSPropertySheetImpl&) = delete;

  // Makes the new window's controls and pages; a failure destroys the window
  // and Open returns it. The window is neither placed nor shown yet.
  virtual HRESULT BuildWindow(QDialog& window) = 0;
  // Whether a modeless Open shows the window at once (else the caller's
  // Show does).
  virtual bool ShowsModelessAtOnce() const { return true; }
  // A platform message sent or posted to the window.
  virtual LRESULT OnSheetMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    return 0;
  }
  // The pages' latest status changed ApplyEnabled().
  virtual void UpdateButtons() {}
  // The window is going: every page loses its site, then the objects and
  // the pages are released.
  virtual void OnWindowDestroying();

  // Off the GUI thread: false, after one line in the platform log.
  static bool OnGuiThread(const char* member) noexcept;
  // Open after the sheet's own checks: the owner from `parent` (or the
  // active window), the position and the mode stored, the window made and,
  // modal, run. S_OK for OK, S_FALSE otherwise; modeless S_OK.
  HRESULT OpenSheet(HWND parent, LONG x, LONG y, VARIANT_BOOL modal);
  // The parent handle Open was given, when it was one.
  HWND ParentHandle() const noexcept { return parent_; }

  // Operations of the sheets.
  void ClearObjects();
  // Deactivates every page, then releases them; the step list (when there
  // is one) loses its entries.
  void ClearPages();
  // Creates the page for IZLSPropertyPage (a failure skips it), reads its
  // page information, adds its step and sets its Advanced level from the
  // PageAdvanced table.
  bool AddPage(const CLSID& clsid);
  // Outside the pages, or with failing page information: nothing. Else the
  // banner shows the page's description and only that page is shown.
  void SelectPage(int index);
  // Applies every page in order; at the first failure that page is
  // selected (with its step) and false comes back.
  bool ApplyPages();
  // Finish and Cancel: a modal window ends with `result`; a modeless one is
  // destroyed as Close destroys it.
  void EndWindow(int result);
  // Activates every page with the sheet's objects and site in `area` of the
  // window.
  void ActivatePages(QDialog& window, const QRect& area);

  // The drawn controls the window's builder made (may be null).
  void SetDrawnControls(CZLSBanner* banner, CZLSStepList* stepList);
  static QRect ToPixels(const TemplateRect& rect);
  // Makes the controls of `layout` in `window` and hands banner and step
  // list to SetDrawnControls.
  SheetControls MakeSheetControls(QDialog& window, const SheetTemplate& layout);
  // Adds the pages `object` names through IZLSSpecifyPropPages at the
  // sheet's Advanced level; nothing for a null object or one without them.
  void AddSpecifiedPages(IUnknown* object);
  CZLSBanner* Banner() const noexcept;
  CZLSStepList* StepList() const noexcept;

  QString TitleText() const;
  LONG AdvancedLevel() const noexcept { return advanced_; }
  // The PageAdvanced level of a page class (an entry with 0 is made when
  // none is set).
  LONG& PageLevel(const CLSID& clsid);
  bool ApplyEnabled() const noexcept { return applyEnabled_; }
  void SetApplyEnabled(bool enabled) noexcept { applyEnabled_ = enabled; }
  bool IsModal() const noexcept { return modal_; }
  LONG RequestedX() const noexcept { return x_; }
  LONG RequestedY() const noexcept { return y_; }
  QWidget* Owner() const noexcept;
  const std::vector<platform::ComPtr<IUnknown>>& Objects() const noexcept { return objects_; }
  std::vector<SheetPage>& Pages() noexcept { return pages_; }

  // For the interface map of a concrete sheet.
  IZLSPropertySheet* SheetIdentity() noexcept { return static_cast<IZLSPropertySheet2*>(this); }

 private:
  class SheetWindow;
  friend class SheetWindow;

  HRESULT OpenWindow(QWidget* owner, bool modal, int* result);
  void DestroyWindow();

  platform::Bstr title_;
  LONG advanced_ = 0;
  std::vector<std::pair<CLSID, LONG>> pageLevels_;
  std::vector<platform::ComPtr<IUnknown>> objects_;
  std::vector<SheetPage> pages_;
  LONG x_ = -1;
  LONG y_ = -1;
  bool modal_ = true;
  bool applyEnabled_ = false;
  HWND parent_ = nullptr;
  CZLNamedPropertyStore store_;
  QPointer<QDialog> window_;
  QPointer<QWidget> owner_;
  QPointer<CZLSBanner> banner_;
  QPointer<CZLSStepList> stepList_;
};
