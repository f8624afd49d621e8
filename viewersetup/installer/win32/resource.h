// Resource ids of the installer program.
#pragma once

#define IDD_PROGRESS 103
#define IDC_PROGRESS_TEXT 1001
#define IDC_PROGRESS_BAR 1002
