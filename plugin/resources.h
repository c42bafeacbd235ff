// The module's resources: the about box and the wait dialog shown while the editor runs.
#pragma once

#include "host/piutilities.h"

inline constexpr std::int32_t kAboutResource = 16000;
inline constexpr std::int32_t kWaitDialogResource = 16001;

const DialogResource* findDialogResource(std::int32_t id);
const StringResource* findStringResource(std::int32_t id);
