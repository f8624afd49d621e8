// A driver library of the sample viewer: it only tells its name. Built once
// per driver (KLV_SAMPLE_DRIVER), with a version resource on Windows.
#include "Exports.h"

KLV_EXPORT const char* KLV_STDCALL KelvaronDriverName() { return KLV_SAMPLE_DRIVER; }
