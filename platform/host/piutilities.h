// The interface utilities a filter plug-in is built with: the filter rectangle in 16- or
// 32-bit coordinates, the request rectangles, dialogs from the module's own resource tables,
// the modal loop and the stop alert.
#pragma once

#include <string>

#include "host/pluginapi.h"

VRect GetFilterRect(const FilterRecord* record);
void SetInRect(FilterRecord* record, const VRect& rect);
void SetOutRect(FilterRecord* record, const VRect& rect);
void SetMaskRect(FilterRecord* record, const VRect& rect);

// A dialog resource of the module: its id, the item that is its default (0: none) and the
// item that cancels it (0: none).
struct DialogResource {
  std::int32_t id;
  const char* title;
  std::int16_t defaultItem;
  std::int16_t cancelItem;
};

struct StringResource {
  std::int32_t id;
  const char* text;
};

struct PIDialog {
  const DialogResource* resource = nullptr;
  SPBasicSuite* basic = nullptr;  // the host suites the loop asks for the user's hits
  std::string text;               // the first text placeholder
  std::int16_t defaultItem = 0;
  std::int16_t cancelItem = 0;
  bool centred = false;
};

// Called with every event of the loop, idle ones included, before the dialog handles it;
// returning true ends the loop with the item it set.
using ModalFilterProc = Boolean (*)(PIDialog* dialog, PIEvent* event, std::int16_t* item);

// Places the dialog on the main screen (a headless host has none: the dialog is only marked).
void CenterDialog(PIDialog* dialog);

// Runs the dialog until the filter ends it or the user hits an item, idling about every
// 20 ms. Without the host's UI suite no user can hit an item: a dialog with a default item
// ends with it at once, one without runs on its filter alone.
void MoveableModalDialog(PIDialog* dialog, ProcessEventProc processEvent, ModalFilterProc filter, std::int16_t* item);

// A stop alert with one button: through the host's UI suite when there is one, else on
// standard error.
void ShowStopAlert(SPBasicSuite* basic, const char* header, const char* message);
