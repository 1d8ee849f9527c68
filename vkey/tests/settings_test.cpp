// The virtual key is personalised with the same constants as the host: its
// built-in defaults equal what the auxiliary library (libaux.so, loaded by
// name as the host loads it) serves, an INI file overrides them the same way,
// and the maker's line signing key matches the host's verification key.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "vkey/engine/key_settings.h"

namespace vkey {
namespace {

using AuxGetSettingFn = unsigned long(const char*, const char*, unsigned char*, unsigned long*);

class AuxLibrary {
 public:
  AuxLibrary() {
    ::unsetenv("QX_AUX_INI");  // the library's own defaults
    handle_ = ::dlopen(VKEY_AUX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_) get_ = reinterpret_cast<AuxGetSettingFn*>(::dlsym(handle_, "AuxGetSetting"));
  }
  ~AuxLibrary() {
    if (handle_) ::dlclose(handle_);
  }
  bool loaded() const { return get_ != nullptr; }
  Bytes setting(const char* section, const char* key) const {
    unsigned char buf[512] = {};
    unsigned long len = sizeof buf;
    EXPECT_EQ(get_(section, key, buf, &len), 0u) << section << "/" << key;
    return Bytes(buf, buf + len);
  }

 private:
  void* handle_ = nullptr;
  AuxGetSettingFn* get_ = nullptr;
};

TEST(VkeySettings, DefaultsAreTheAuxiliaryLibrarys) {
  AuxLibrary aux;
  ASSERT_TRUE(aux.loaded()) << VKEY_AUX_LIBRARY << ": " << ::dlerror();
  const KeySettings s = KeySettings::defaults();
  EXPECT_EQ(s.alg0, aux.setting("DeviceKey", "ALG0"));
  EXPECT_EQ(s.alg1, aux.setting("DeviceKey", "ALG1"));
  EXPECT_EQ(s.c0, aux.setting("DeviceKey", "C0"));
  EXPECT_EQ(s.c1, aux.setting("DeviceKey", "C1"));
  EXPECT_EQ(s.defaultUserPin, aux.setting("Secrets", "DefaultUserPIN"));
  EXPECT_EQ(s.authorisationPin, aux.setting("Secrets", "AuthorisationPIN"));

  // The signing key's public half is the host's verification key.
  std::FILE* f = std::fopen(s.lineSigningKeyPath.c_str(), "r");
  ASSERT_TRUE(f) << s.lineSigningKeyPath;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_TRUE(key);
  BIGNUM *n = nullptr, *e = nullptr;
  ASSERT_TRUE(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n));
  ASSERT_TRUE(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e));
  Bytes modulus(128), exponent(3);
  BN_bn2binpad(n, modulus.data(), 128);
  BN_bn2binpad(e, exponent.data(), 3);
  EXPECT_EQ(toHex(modulus), toHex(aux.setting("LineProtect", "VerifyKeyModulus")));
  EXPECT_EQ(toHex(exponent), toHex(aux.setting("LineProtect", "VerifyKeyExponent")));
  BN_free(n);
  BN_free(e);
  EVP_PKEY_free(key);
}

TEST(VkeySettings, IniValuesReplaceDefaultsAndBadOnesAreSkipped) {
  const KeySettings s = KeySettings::fromIni(
      "; a comment\n[DeviceKey]\nC0 = 0x00112233445566778899AABBCCDDEEFF\nC1 = 0011\n"
      "[secrets]\nDefaultUserPIN = 111111\nAuthorisationPIN = ab cdef\n[Other]\nC0 = FFFF\n");
  EXPECT_EQ(toHex(s.c0), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(s.c1, KeySettings::defaults().c1) << "too short: kept";
  EXPECT_EQ(s.defaultUserPin, Bytes({'1', '1', '1', '1', '1', '1'}));
  EXPECT_EQ(s.authorisationPin, KeySettings::defaults().authorisationPin) << "a blank inside: kept";
  EXPECT_EQ(s.alg0, KeySettings::defaults().alg0);
}

}  // namespace
}  // namespace vkey
