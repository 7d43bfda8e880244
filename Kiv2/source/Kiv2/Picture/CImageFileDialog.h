// The open-file dialog with a picture preview at its right: the selected
// file's picture fitted to the pane with its size below it, or "Preview Not
// Available.", and an optional "Action:" list whose choice is read back
// after the dialog closes. Runs on the GUI thread; elsewhere Run answers 2.
// Each dialog object keeps its own preview state.
#pragma once

#include <QPointer>

#include <string>

#include "CPictureImage.h"
#include "platform/commdlg.h"

class CPreviewColumn;
class QPainter;
class QWidget;

class CImageFileDialog : public platform::FileDialogExtension {
 public:
  CImageFileDialog(HWND owner, DWORD flags);
  virtual ~CImageFileDialog();
  CImageFileDialog(const CImageFileDialog&) = delete;
  CImageFileDialog& operator=(const CImageFileDialog&) = delete;

  // 1 when the operator chose a file (FileName() then holds its full path),
  // 2 otherwise.
  virtual INT_PTR Run();
  virtual void LoadPreview(HWND window, LPCWSTR path);
  virtual HRESULT DrawPreview(QPainter* painter, const RECT* rect);
  virtual HRESULT DrawNotAvailable(HWND window, QPainter* painter, const RECT* rect);
  virtual HRESULT GetImageSize(SIZE* size);
  virtual HRESULT GetMinPreviewSize(SIZE* size);
  // Once per Run, when the dialog and its pane are set up and before the
  // first selection reaches the pane.
  virtual void OnInitDone(HWND window);

  // For the next Run only.
  void SetInitialFileName(LPCWSTR name);
  // Entries separated by ";"; empty entries are left out.
  void SetActionList(LPCWSTR actions);
  const std::u16string& FileName() const noexcept { return fileName_; }
  // The list's selection when the dialog closed, accepted or not; -1 without
  // an action list.
  int ChosenAction() const noexcept { return chosenAction_; }
  const CPictureImage& PreviewPicture() const noexcept { return preview_; }
  // The path of the file selected last.
  const std::u16string& SelectedPath() const noexcept { return selectedPath_; }

  // The file dialog's side.
  QWidget* CreateWidget(QWidget* parent) override;
  void OnSelectionChanged(const std::u16string& path) override;
  void OnAccepted(const std::u16string& path) override;
  void OnRejected() override;
  bool BesideFileView() const override { return true; }

 private:
  friend class CPreviewColumn;
  void InitDone();
  void KeepChosenAction();

  HWND owner_;
  DWORD flags_;
  std::u16string initialFileName_;
  std::u16string actions_;
  std::u16string fileName_;
  std::u16string selectedPath_;
  int chosenAction_ = -1;
  bool initDone_ = false;
  CPictureImage preview_;
  QPointer<CPreviewColumn> column_;
};
