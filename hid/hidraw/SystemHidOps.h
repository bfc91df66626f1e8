#pragma once

#include "hid/HidOps.h"

namespace divari {

// The real system calls.
HidOps SystemHidOps();

} // namespace divari
