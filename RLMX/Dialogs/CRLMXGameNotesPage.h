// The Game Notes page of the main dialog: auto-display or preview, the held
// custom game notes with Play, Clear, Clear All, Add New, Previous and Next.
// The page finds its controls on the dialog by their ids.
#pragma once

#include <QObject>

#include "CustomGameNoteList.h"
#include "GameNoteMessage.h"

class CShadedButton;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QWidget;
class RlmxController;

class CRLMXGameNotesPage : public QObject {
  Q_OBJECT

 public:
  static constexpr int kNoteEditId = 1092;
  static constexpr int kCounterId = 1100;
  static constexpr int kAutoDisplayId = 1101;
  static constexpr int kPreviewId = 1102;
  static constexpr int kPlayId = 1121;
  static constexpr int kClearId = 1122;
  static constexpr int kClearAllId = 1123;
  static constexpr int kAddNewId = 1124;
  static constexpr int kPreviousId = 1125;
  static constexpr int kNextId = 1126;

  CRLMXGameNotesPage(QWidget* dialog, RlmxController& controller);

  // The radios from the controller's mode (after a load).
  void ShowLoadedState();
  // A note the controller holds for preview.
  void OnNewGameNote(const GameNoteMessage& note);

  void OnPlay();
  void OnClear();
  void OnClearAll();
  void OnAddNew();
  void OnPrevious();
  void OnNext();

  const CustomGameNoteList& Notes() const { return notes_; }

 private:
  std::u16string EditedText() const;
  void Show();

  RlmxController& controller_;
  CustomGameNoteList notes_;
  QPlainTextEdit* edit_ = nullptr;
  QLineEdit* counter_ = nullptr;
  QRadioButton* autoDisplay_ = nullptr;
  QRadioButton* preview_ = nullptr;
  CShadedButton* play_ = nullptr;
  CShadedButton* clear_ = nullptr;
  CShadedButton* clearAll_ = nullptr;
  CShadedButton* previous_ = nullptr;
  CShadedButton* next_ = nullptr;
};
