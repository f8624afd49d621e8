// The sample viewer control's class, as it registers it.
#pragma once

#define KLV_SAMPLE_CLSID "{4B5C9D2E-7A31-4F8E-9D62-1C0E5A7B3F90}"
#define KLV_SAMPLE_PROGID "Kelvaron.ViewerControl.1"
#define KLV_SAMPLE_NAME "Kelvaron Viewer Control"
