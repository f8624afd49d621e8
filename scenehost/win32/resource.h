// Resource identifiers of scenehost.dll.
#pragma once

#define IDS_PROJNAME 100
#define IDB_SCENE 250
