// SkfTokenBinding.h - the provider's bound token-manager pointers
// (skfkc::p<name>, null until bound) and the libraries' QXA_ and Aux
// pointers of the shared run-time binding.
#ifndef QXSKF_CRYPTO_SKF_TOKEN_BINDING_H
#define QXSKF_CRYPTO_SKF_TOKEN_BINDING_H

#include "KeyCoreBinding.h"
#include "qx_binding.h"
#include "qx_container_info.h"

// The provider's pointer for a token-manager function.
#define QXSKF_TM(name) skfkc::p##name

#endif  // QXSKF_CRYPTO_SKF_TOKEN_BINDING_H
