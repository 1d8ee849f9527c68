// SecretPIN.h - a PIN kept as a secret setting of the package (the default
// user PIN, the authorisation PIN of application initialisation), read from
// the auxiliary library straight into a protected PIN. The token manager and
// the key-model plug-in both build it in.
#ifndef KEYCORE_SECRET_PIN_H
#define KEYCORE_SECRET_PIN_H

class CProtectedPIN;

// The setting `key` of the secrets section into pin; false when the
// auxiliary library is not loaded or the setting is unset or empty.
bool LoadSecretPIN(const char* key, CProtectedPIN& pin);

#endif  // KEYCORE_SECRET_PIN_H
