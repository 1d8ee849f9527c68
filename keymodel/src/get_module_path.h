// get_module_path.h - the folder of the module (shared library or program)
// that holds this code. Compiled into each deliverable that needs its own
// folder: the key-model plug-in, the token manager and the SKF provider.
#ifndef KEYMODEL_GET_MODULE_PATH_H
#define KEYMODEL_GET_MODULE_PATH_H

#define QX_MODULE_DIR_SIZE 4096u

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the path of the module's real file (symbolic links resolved) up to
 * and including its last '/' into szPath (QX_MODULE_DIR_SIZE bytes). A path
 * without '/' gives "" and 1; 0 when the run-time linker cannot name the
 * module. The token manager's module_path does the work. */
short get_module_path(char* szPath);

#ifdef __cplusplus
}
#endif

#endif
