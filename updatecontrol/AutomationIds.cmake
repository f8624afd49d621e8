# The identifiers of the Automation control, fixed at build time. This is the
# only place they are written: the type library's IDL and the C++ header
# AutomationIds.h are generated from these values, and every program that
# needs one (the control, its registration, the DLL swap helper, the tests)
# includes that header.
set(KOV_AUTOMATION_CLSID   "0E24AF17-7812-40BC-864C-9B3A62397A0D")  # KOVInstaller
set(KOV_AUTOMATION_LIBID   "79891D31-C65C-4967-B78B-867B345E8822")  # AUTOMATIONLib
set(KOV_AUTOMATION_IID     "41B23E1F-5453-411B-8473-31596EB6C84C")  # IKOVInstaller
set(KOV_AUTOMATION_EVENTS  "7782D40B-5FDC-46A3-8657-DA1010BE7008")  # _IKOVEvents
