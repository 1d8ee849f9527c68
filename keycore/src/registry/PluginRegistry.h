// PluginRegistry.h - the key-model plug-in registry: discovery in the token
// manager's folder, rows of device and container functions bound by name,
// the device-name filter the plug-ins contribute, the callback table, and
// the choice of rows for each opened key.
#ifndef KEYCORE_PLUGIN_REGISTRY_H
#define KEYCORE_PLUGIN_REGISTRY_H

#include "keymodel_interface.h"

#define KC_MAX_ROWS 8
#define KC_MAX_MODULES 16
#define KC_FILTER_SIZE 260

extern ExternDevRefFunction g_ExternDevRefFunction[KC_MAX_ROWS];
extern int g_nDevRefRegCount;
extern ExternContainerFunction g_ExternContainerFunction[KC_MAX_ROWS];
extern int g_nContainerRegCount;
extern void* hKeyCoreRegisterDllModule[KC_MAX_MODULES];
extern int nKeyCoreRegisterDllModuleCount;
extern char g_szNDDevNameFilter[KC_FILTER_SIZE];

// 0, or 6 when the folder cannot be found, opened or trusted. A plug-in that
// cannot be used is skipped with a log line. szDir null: the library's folder.
short Reg_Load(long reserved, char* szDir);
// Closes every stored module; returns how many there were.
int Reg_Unload();
// 1 when a container row and a device row accepted the key, else 0.
short Reg_BindDev(long hDev);
short Reg_SetCallback(void* hModule);
short GetDevNameFilter(void* hModule, char* szOut);
void AppendNDDevNameFilter(const char* szText);
void load_DevRefFunction(void* hModule, int row);
void load_ContainerFunction(void* hModule, int row);

// The table handed to every plug-in.
const CallbackFunctionTable& KeyCoreCallbacks();

#endif  // KEYCORE_PLUGIN_REGISTRY_H
