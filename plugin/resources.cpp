#include "resources.h"

namespace {

// Item 1 of the about box is its OK button, items 4 and 5 the links to the web site.
constexpr DialogResource kDialogs[] = {
    {kAboutResource, "About Lumeno 4", 1, 1},
    {kWaitDialogResource, "Lumeno 4 is running", 0, 1},
};

constexpr StringResource kStrings[] = {
    {kAboutResource,
     "Lumeno 4\nAdaptive exposure, detail and colour enhancement with noise suppression.\n"
     "Copyright Orvane Labs."},
};

}  // namespace

const DialogResource* findDialogResource(std::int32_t id) {
  for (const DialogResource& d : kDialogs)
    if (d.id == id) return &d;
  return nullptr;
}

const StringResource* findStringResource(std::int32_t id) {
  for (const StringResource& s : kStrings)
    if (s.id == id) return &s;
  return nullptr;
}
