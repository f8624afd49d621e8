// Resource identifiers of Automation.dll.
#pragma once

#define IDS_PROJNAME 100
#define IDC_PROGRESS 201
#define IDC_UPDATING 202
#define IDD_PROCESS 203
#define IDC_NOTICE 203
#define IDI_KOV 207
#define IDC_FILENAME 208
