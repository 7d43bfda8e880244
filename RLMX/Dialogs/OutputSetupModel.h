// The settings of one output as the setup dialog edits them: the stream's
// own name and enable flag and the output's named properties, with the
// values the dialog shows for settings that are missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Zls.h"
#include "platform/types.h"

struct OutputSetupModel {
  std::u16string name;
  bool enabled = false;
  // -1: no type selected.
  LONG outputType = -1;
  LONG holdTime = 10;
  LONG gamesToShow = 10;
  LONG grouping = 0;
  bool selectFrame = true;
  bool pxgiMode = true;
  bool inGameOnly = false;
  LONG orrinSign = 1;
  LONG gameNotes = 0;
  LONG matrixLines = 10;
  LONG matrixChars = 40;
  LONG seqSelFrame = 0;
  LONG brightness = 0;
  LONG topLeaders = 25;
  bool allCaps = false;
  // The output's commands and its stored sign numbers as read; at OK the
  // checked commands and the sign list's numbers.
  std::vector<std::u16string> commandNames;
  std::vector<std::u16string> signNumbers;

  // Reads every setting in the dialog's order; an unreadable one keeps its
  // value above. The stream's Name and Enable are read too.
  void Read(IZLStream* stream);
};

// A named property as a 32-bit integer; nothing when unreadable or empty.
std::optional<LONG> ReadOutputNumber(IZLStream* stream, std::u16string_view key);
// The same as text.
std::optional<std::u16string> ReadOutputText(IZLStream* stream, std::u16string_view key);
// Whether the stream has a transport type (its Type is not empty).
bool StreamHasType(IZLStream* stream);
