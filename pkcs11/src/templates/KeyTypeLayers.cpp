// KeyTypeLayers.cpp - the template sets of the public and private key types:
// RSA, DSA, DH, EC, KEA and SM2.
#include "templates/TemplateLayers.h"

namespace p11 {

namespace {
constexpr CK_ULONG kCreate = TEMPLATE_CREATE;
constexpr CK_ULONG kKeygen = TEMPLATE_KEYGEN;
constexpr CK_ULONG kCreateKeygen = TEMPLATE_CREATE | TEMPLATE_KEYGEN;

// DSA and KEA domain parameters: a prime of 64 to 128 bytes in steps of 8,
// a 20-byte subprime.
ValueRule Prime() { return Length(64, 128, 8, true); }
ValueRule Subprime() { return Length(20, 20, 1, true); }

// Create and keygen take different halves: create gives the modulus, keygen its size, and neither
// accepts the other's. Sizes run from 512 to 2048 in steps of 8, so 1024 passes and 1020 does not.
// Being a namespace constant, this is built during static initialisation; the call to
// PublicKeyLayer() builds the parent first, whatever the order of the source files.
const TemplateLayer kRsaPublic{
    &PublicKeyLayer(),
    {Number(CKA_KEY_TYPE, CKK_RSA), Empty(CKA_MODULUS), Number(CKA_MODULUS_BITS, 0), Empty(CKA_PUBLIC_EXPONENT)},
    {Needs(CKA_MODULUS, kCreate), Needs(CKA_MODULUS_BITS, kKeygen), Needs(CKA_PUBLIC_EXPONENT, kCreateKeygen)},
    {{CKA_MODULUS_BITS, kKeygen, NumberIn(512, 2048, 8)},
     {CKA_PUBLIC_EXPONENT, kCreateKeygen, BigInt()},
     {CKA_MODULUS, kCreate, BigInt()}}};

// Create must bring all eight parts, the CRT values included, and no other operation accepts them
// from the caller. Three of them have empty defaults; the primes, the CRT exponents and the
// coefficient are not in the map by default.
const TemplateLayer kRsaPrivate{
    &PrivateKeyLayer(),
    {Number(CKA_KEY_TYPE, CKK_RSA), Empty(CKA_MODULUS), Empty(CKA_PUBLIC_EXPONENT), Empty(CKA_PRIVATE_EXPONENT)},
    {Needs(CKA_MODULUS, kCreate), Needs(CKA_PUBLIC_EXPONENT, kCreate), Needs(CKA_PRIVATE_EXPONENT, kCreate),
     Needs(CKA_PRIME_1, kCreate), Needs(CKA_PRIME_2, kCreate), Needs(CKA_EXPONENT_1, kCreate),
     Needs(CKA_EXPONENT_2, kCreate), Needs(CKA_COEFFICIENT, kCreate)},
    {{CKA_MODULUS, kCreate, BigInt()},
     {CKA_PUBLIC_EXPONENT, kCreate, BigInt()},
     {CKA_PRIVATE_EXPONENT, kCreate, BigInt()},
     {CKA_PRIME_1, kCreate, BigInt()},
     {CKA_PRIME_2, kCreate, BigInt()},
     {CKA_EXPONENT_1, kCreate, BigInt()},
     {CKA_EXPONENT_2, kCreate, BigInt()},
     {CKA_COEFFICIENT, kCreate, BigInt()}}};

// DSA and KEA share their shape; KEA also bounds its base like the prime.
TemplateLayer DomainPublic(CK_KEY_TYPE keyType, ValueRule base)
{
    // The domain parameters are needed in keygen as well as in create, because a pair is generated
    // within a given domain. The public value is the result of keygen, so it is taken in create
    // alone.
    return {&PublicKeyLayer(),
            {Number(CKA_KEY_TYPE, keyType), Empty(CKA_PRIME), Empty(CKA_SUBPRIME), Empty(CKA_BASE), Empty(CKA_VALUE)},
            {Needs(CKA_PRIME, kCreateKeygen), Needs(CKA_SUBPRIME, kCreateKeygen), Needs(CKA_BASE, kCreateKeygen),
             Needs(CKA_VALUE, kCreate)},
            {{CKA_PRIME, kCreateKeygen, Prime()},
             {CKA_SUBPRIME, kCreateKeygen, Subprime()},
             {CKA_BASE, kCreateKeygen, base},
             {CKA_VALUE, kCreate, BigInt()}}};
}

// Here the domain parameters belong to create alone: in keygen they come with the public template,
// and the private one may not repeat them.
TemplateLayer DomainPrivate(CK_KEY_TYPE keyType, ValueRule base)
{
    return {&PrivateKeyLayer(),
            {Number(CKA_KEY_TYPE, keyType), Empty(CKA_PRIME), Empty(CKA_SUBPRIME), Empty(CKA_BASE), Empty(CKA_VALUE)},
            {Needs(CKA_PRIME, kCreate), Needs(CKA_SUBPRIME, kCreate), Needs(CKA_BASE, kCreate),
             Needs(CKA_VALUE, kCreate)},
            {{CKA_PRIME, kCreate, Prime()},
             {CKA_SUBPRIME, kCreate, Subprime()},
             {CKA_BASE, kCreate, base},
             {CKA_VALUE, kCreate, BigInt()}}};
}

const TemplateLayer kDsaPublic = DomainPublic(CKK_DSA, BigInt());
const TemplateLayer kDsaPrivate = DomainPrivate(CKK_DSA, BigInt());
const TemplateLayer kKeaPublic = DomainPublic(CKK_KEA, Prime());
const TemplateLayer kKeaPrivate = DomainPrivate(CKK_KEA, Prime());

// Has no subprime and no length bounds of its own, unlike the DSA and KEA sets.
const TemplateLayer kDhPublic{
    &PublicKeyLayer(),
    {Number(CKA_KEY_TYPE, CKK_DH), Empty(CKA_PRIME), Empty(CKA_BASE), Empty(CKA_VALUE)},
    {Needs(CKA_PRIME, kCreateKeygen), Needs(CKA_BASE, kCreateKeygen), Needs(CKA_VALUE, kCreate)},
    {{CKA_PRIME, kCreateKeygen, BigInt()}, {CKA_BASE, kCreateKeygen, BigInt()}, {CKA_VALUE, kCreate, BigInt()}}};

// CKA_VALUE_BITS is kept from the caller twice: its rule names no operation, and the required
// check forbids it in create and unwrap. Its default of 0 is for the finished object, so that
// check belongs before the defaults are added.
const TemplateLayer kDhPrivate{
    &PrivateKeyLayer(),
    {Number(CKA_KEY_TYPE, CKK_DH), Empty(CKA_PRIME), Empty(CKA_BASE), Empty(CKA_VALUE), Number(CKA_VALUE_BITS, 0)},
    {Needs(CKA_PRIME, kCreate), Needs(CKA_BASE, kCreate), Needs(CKA_VALUE, kCreate),
     Forbidden(CKA_VALUE_BITS, TEMPLATE_CREATE | TEMPLATE_UNWRAP)},
    {{CKA_PRIME, kCreateKeygen, BigInt()},
     {CKA_BASE, kCreateKeygen, BigInt()},
     {CKA_VALUE, kCreateKeygen, BigInt()},
     {CKA_VALUE_BITS, kNoOps, AnyValue()}}};

// The size rule is for keygen and has no default: 256 passes, 521 is above the limit of 384. The
// curve parameters themselves are taken with any value here.
const TemplateLayer kEcPublic{
    &PublicKeyLayer(),
    {Number(CKA_KEY_TYPE, CKK_EC), Empty(CKA_EC_PARAMS), Empty(CKA_EC_POINT)},
    {Needs(CKA_EC_PARAMS, kCreateKeygen), Needs(CKA_EC_POINT, kCreate)},
    {{CKA_MODULUS_BITS, kKeygen, NumberIn(192, 384, 8)},
     {CKA_PRIME, kAllOps, AnyValue()},
     {CKA_SUBPRIME, kAllOps, AnyValue()},
     {CKA_EC_PARAMS, kCreateKeygen, AnyValue()},
     {CKA_EC_POINT, kCreateKeygen, AnyValue()}}};

// The curve is given with the private value in create. In keygen it comes from the public
// template, which requires it.
const TemplateLayer kEcPrivate{
    &PrivateKeyLayer(),
    {Number(CKA_KEY_TYPE, CKK_EC), Empty(CKA_EC_PARAMS), Empty(CKA_VALUE)},
    {Needs(CKA_EC_PARAMS, kCreate), Needs(CKA_VALUE, kCreate)},
    {{CKA_VALUE, kCreate, BigInt()}, {CKA_EC_PARAMS, kCreate, AnyValue()}}};

}  // namespace

// The size is fixed: 256 bits is the one value accepted, matching the 32 bytes asked of each
// coordinate. A function rather than a constant of this file, as the template engine also reaches
// it directly through the SM2 class.
const TemplateLayer& Sm2PublicLayer()
{
    static const TemplateLayer layer{
        &PublicKeyLayer(),
        {Number(CKA_CLASS, CKO_SM2_PUBLIC_KEY), Number(CKA_KEY_TYPE, CKK_SM2), Number(CKA_MODULUS_BITS, 0)},
        {},
        {{CKA_MODULUS_BITS, kAllOps, NumberIn(256, 256)},
         {CKA_MODULUS, kCreate, BigInt()},
         {CKA_SM2_X, kAllOps, Length(32, 32)},
         {CKA_SM2_Y, kAllOps, Length(32, 32)},
         {CKA_SM2_EXTRA, kAllOps, Length(32, 32)}}};
    return layer;
}

// No layer in this chain has a rule for CKA_VALUE, so a caller's template cannot carry it. The
// attributes listed here are accepted with any value, without the length checks of the public set.
const TemplateLayer& Sm2PrivateLayer()
{
    static const TemplateLayer layer{
        &PrivateKeyLayer(),
        {Number(CKA_CLASS, CKO_SM2_PRIVATE_KEY), Number(CKA_KEY_TYPE, CKK_SM2)},
        {},
        {{CKA_MODULUS, kAllOps, AnyValue()},
         {CKA_MODULUS_BITS, kAllOps, AnyValue()},
         {CKA_SM2_X, kAllOps, AnyValue()},
         {CKA_SM2_Y, kAllOps, AnyValue()},
         {CKA_SM2_EXTRA, kAllOps, AnyValue()}}};
    return layer;
}

// Null means the key type has no set, which the engine turns into its own status. The pointers
// refer to static objects: callers must not free them, and must not call this from another file's
// static initialiser, when the constants above may not be built yet.
const TemplateLayer* PublicKeyTypeLayer(CK_KEY_TYPE keyType)
{
    switch (keyType) {
    case CKK_RSA: return &kRsaPublic;
    case CKK_DSA: return &kDsaPublic;
    case CKK_DH: return &kDhPublic;
    case CKK_EC: return &kEcPublic;
    case CKK_KEA: return &kKeaPublic;
    case CKK_SM2: return &Sm2PublicLayer();
    default: return nullptr;
    }
}

// A new key type needs a case here and in PublicKeyTypeLayer, or one half of its pair is refused
// as unsupported.
const TemplateLayer* PrivateKeyTypeLayer(CK_KEY_TYPE keyType)
{
    switch (keyType) {
    case CKK_RSA: return &kRsaPrivate;
    case CKK_DSA: return &kDsaPrivate;
    case CKK_DH: return &kDhPrivate;
    case CKK_EC: return &kEcPrivate;
    case CKK_KEA: return &kKeaPrivate;
    case CKK_SM2: return &Sm2PrivateLayer();
    default: return nullptr;
    }
}

}  // namespace p11
