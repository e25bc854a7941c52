// Dynamic platform settings through the platform's PCD protocol, located on first use.
#pragma once

#include <Protocol/Pcd.h>

extern PCD_PROTOCOL *mPcd;

// The PCD protocol; stops at a check when the platform has none.
PCD_PROTOCOL *LocatePcdServices();
