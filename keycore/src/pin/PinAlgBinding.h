// PinAlgBinding.h - the bound algorithm-library functions that the protected
// PIN uses. The loaders of each library that compiles these classes define the
// pointers (global, named after the functions); this header only names them.
#ifndef KEYCORE_PIN_ALG_BINDING_H
#define KEYCORE_PIN_ALG_BINDING_H

#include "qxalg_api.h"

extern PFN_QXA_Random QXA_Random;
extern PFN_QXA_Encrypt QXA_Encrypt;
extern PFN_QXA_Hash_Init QXA_Hash_Init;
extern PFN_QXA_Hash_Update QXA_Hash_Update;
extern PFN_QXA_Hash_Final QXA_Hash_Final;
extern PFN_QXA_GetSymmBlockSize QXA_GetSymmBlockSize;
extern PFN_QXA_GetHashValueSize QXA_GetHashValueSize;

#endif  // KEYCORE_PIN_ALG_BINDING_H
