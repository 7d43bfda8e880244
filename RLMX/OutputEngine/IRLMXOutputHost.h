// What an output asks of the main dialog that created it. The dialog
// outlives its outputs. Called on the user-interface thread only.
#pragma once

#include <string>

#include "Zls.h"

class CommandMap;

class IRLMXOutputHost {
 public:
  // The name of the selected data driver; empty when there is none.
  virtual std::u16string GetDriverName() = 0;
  // Runs the output setup dialog modally on the stream and answers its
  // result (IDOK, IDCANCEL).
  virtual int RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                                   CommandMap* commands) = 0;
  // An error box without owner; an empty caption takes the program's title.
  virtual void ShowErrorBox(const std::u16string& caption, const std::u16string& text) = 0;

 protected:
  ~IRLMXOutputHost() = default;
};
