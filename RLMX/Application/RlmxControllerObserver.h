// What a face on the controller (the main dialog, a test) is told. The
// controller keeps the display state; an observer reads it when told that
// it changed. Every member has an empty default. Called on the controller's
// home thread.
#pragma once

#include <string>

#include "GameNoteMessage.h"
#include "platform/types.h"

class RlmxControllerObserver {
 public:
  virtual ~RlmxControllerObserver() = default;

  // The driver's name, description, icon or the Driver Configurations state.
  virtual void DriverDisplayChanged() {}
  // The commands list, its selection or the Delete Command state.
  virtual void CommandsChanged() {}
  // The outputs were set up or their streams bound.
  virtual void OutputsChanged() {}
  // Before a save: move the controls' values into the controller.
  virtual void CommitControls() {}
  // After a load: show the controller's state in the controls.
  virtual void ShowLoadedState() {}
  // An output's echo text (the text messages of the outputs); `index` is the
  // output's index.
  virtual void OutputText(UINT /*message*/, LONG /*index*/, const std::u16string& /*text*/) {}
  // A changed game note waiting for the operator (previewed notes).
  virtual void NewGameNote(const GameNoteMessage& /*note*/) {}
  // The close sequence has run; the program is about to end.
  virtual void Closed() {}
};
