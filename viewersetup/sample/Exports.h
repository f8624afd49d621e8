// How the sample libraries export their functions: undecorated names with the
// calling convention COM servers use on Windows.
#pragma once

#include "platform/abi.h"

#define KLV_EXPORT KOV_DLL_EXPORT
#define KLV_STDCALL KOV_STDCALL
