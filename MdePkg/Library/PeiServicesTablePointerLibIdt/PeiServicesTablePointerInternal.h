// Shared by the two definitions of FetchPeiServices in this directory.
#pragma once

#include <Library/PeiServicesLib.h>

// The services pointer in the 8 bytes below Idtr.Base; stops at the check when they hold 0.
const EFI_PEI_SERVICES **PeiServicesBelowIdt(const IdtRecord &Idtr);
