// The GUID HOB walk behind FindGuidHob (HobWalk.cpp).
#pragma once

#include <Pi/Hob.h>

// The first GUID extension HOB at or after Hob (which must not be null) named Guid, or null
// at the end HOB. FindHobOfType and the name comparison in one loop that calls nothing per
// HOB; names are compared as two 64-bit halves, as GuidEqual compares them, and only on
// GUID extension HOBs. Each step from a HOB adds its HobLength to an address the walk has
// read, which therefore cannot become null: the null check of FindHobOfType holds for every
// pass after the first, which FindGuidHob makes.
void *WalkToGuidHob(const EFI_HOB_GENERIC_HEADER *Hob, const EFI_GUID *Guid);
