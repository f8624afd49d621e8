# The identifiers of the scene host control, fixed at build time. This is the
# only place they are written: the type library's IDL and the C++ header
# SceneHostIds.h are generated from these values, and every program that
# needs one (the control, its registration, the tests) includes that header.
set(KOV_SCENEHOST_CLSID   "39C9A69A-E1C7-416C-9876-2214BF7A883C")  # upDateCtrol
set(KOV_SCENEHOST_LIBID   "D01C9AFB-20BD-4F50-951D-ACAC1DBBE016")  # scenehostLib
set(KOV_SCENEHOST_IID     "7232967D-66A5-4B97-A554-80286567556D")  # IupDateCtrol
set(KOV_SCENEHOST_EVENTS  "57363E01-BD1E-4ABC-9DE8-7E6B269C9F38")  # _IupDateCtrolEvents
set(KOV_SCENEHOST_APPID   "0CF8D7C0-44F4-4794-BC37-BBD19B8E2331")  # the application id
