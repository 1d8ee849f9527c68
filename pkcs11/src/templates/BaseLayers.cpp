// BaseLayers.cpp - the template layers below the key types (common, key,
// public, private and secret key) and the sets of data objects and
// certificates.
#include "templates/TemplateLayers.h"

namespace p11 {

namespace {
constexpr CK_ULONG kCreate = TEMPLATE_CREATE;
// Covers the operations that make an object from a template, with copy left out. Rules under this
// mask, such as those of CKA_CLASS and CKA_KEY_TYPE, are not open to a copy or a later change.
constexpr CK_ULONG kClassOps = TEMPLATE_CREATE | TEMPLATE_KEYGEN | TEMPLATE_DERIVE | TEMPLATE_UNWRAP;  // 0x36
// Adds copy (bit 0x01) to 0x36, so a copy may choose CKA_TOKEN and CKA_PRIVATE anew, while an
// existing object cannot have them changed in place.
constexpr CK_ULONG kObjectKindOps = kClassOps | TEMPLATE_COPY;                                         // 0x37

// The mask travels in the rule's last field: operations in it may give either value, the others
// only true. This makes a one-way switch, as for CKA_SENSITIVE, which can be turned on later but
// not off.
ValueRule OnlyTrueAfter(CK_ULONG freeOps) { return {ValueRule::OnlyTrueOutside, 0, 0, 1, false, freeOps}; }
ValueRule OnlyFalseAfter(CK_ULONG freeOps) { return {ValueRule::OnlyFalseOutside, 0, 0, 1, false, freeOps}; }
}  // namespace

// Root of every layer chain, hence the null parent. Keep its defaults to flags and empty values:
// template_set_default_common_attributes stores each default that is not empty as one CK_TRUE or
// CK_FALSE byte, so a number added here would be lost.
const TemplateLayer& CommonLayer()
{
    static const TemplateLayer layer{
        nullptr,
        {Flag(CKA_TOKEN, false), Flag(CKA_PRIVATE, false), Flag(CKA_MODIFIABLE, true), Empty(CKA_LABEL)},
        {Needs(CKA_CLASS, kCreate)},
        {{CKA_CLASS, kClassOps, AnyValue()},
         {CKA_TOKEN, kObjectKindOps, AnyValue()},
         {CKA_PRIVATE, kObjectKindOps, AnyValue()},
         {CKA_LABEL, kAllOps, AnyValue()},
         {CKA_MODIFIABLE, kAllOps, AnyValue()}}};
    return layer;
}

// CKA_LOCAL has a default but no operation that may give it (kNoOps), so a caller's template
// cannot claim where a key was made.
const TemplateLayer& KeyLayer()
{
    static const TemplateLayer layer{
        &CommonLayer(),
        {Empty(CKA_ID), Empty(CKA_START_DATE), Empty(CKA_END_DATE), Flag(CKA_DERIVE, false), Flag(CKA_LOCAL, false)},
        {Needs(CKA_KEY_TYPE, kCreate)},
        {{CKA_ID, kAllOps, AnyValue()},
         {CKA_DERIVE, kAllOps, AnyValue()},
         {CKA_START_DATE, kAllOps, AnyValue()},
         {CKA_END_DATE, kAllOps, AnyValue()},
         {CKA_KEY_TYPE, kClassOps, AnyValue()},
         {CKA_LOCAL, kNoOps, AnyValue()}}};
    return layer;
}

// The SM2 public set stacks on this layer too, and lists CKA_CLASS again because its class differs
// from the default given here.
const TemplateLayer& PublicKeyLayer()
{
    static const TemplateLayer layer{
        &KeyLayer(),
        {Number(CKA_CLASS, CKO_PUBLIC_KEY), Empty(CKA_SUBJECT), Flag(CKA_ENCRYPT, true), Flag(CKA_VERIFY, true),
         Flag(CKA_VERIFY_RECOVER, true), Flag(CKA_WRAP, true)},
        {},
        {{CKA_SUBJECT, kAllOps, AnyValue()},
         {CKA_ENCRYPT, kAllOps, AnyValue()},
         {CKA_WRAP, kAllOps, AnyValue()},
         {CKA_VERIFY, kAllOps, AnyValue()},
         {CKA_VERIFY_RECOVER, kAllOps, AnyValue()}}};
    return layer;
}

const TemplateLayer& PrivateKeyLayer()
{
    // Unwrap and copy are not in this mask: a template for either may set CKA_SENSITIVE to true
    // but not to false, and CKA_EXTRACTABLE to false but not to true.
    constexpr CK_ULONG kFree = TEMPLATE_CREATE | TEMPLATE_KEYGEN;
    // The CKA_SENSITIVE and CKA_EXTRACTABLE defaults decide what template_check_exportability
    // answers for a key whose template named neither.
    static const TemplateLayer layer{
        &KeyLayer(),
        {Number(CKA_CLASS, CKO_PRIVATE_KEY), Empty(CKA_SUBJECT), Flag(CKA_SENSITIVE, false), Flag(CKA_DECRYPT, true),
         Flag(CKA_SIGN, true), Flag(CKA_SIGN_RECOVER, true), Flag(CKA_UNWRAP, true), Flag(CKA_EXTRACTABLE, true),
         Flag(CKA_NEVER_EXTRACTABLE, false), Flag(CKA_ALWAYS_SENSITIVE, false), Flag(CKA_ALWAYS_AUTHENTICATE, false)},
        {},
        {{CKA_SUBJECT, kAllOps, AnyValue()},
         {CKA_DECRYPT, kAllOps, AnyValue()},
         {CKA_UNWRAP, kAllOps, AnyValue()},
         {CKA_SIGN, kAllOps, AnyValue()},
         {CKA_SIGN_RECOVER, kAllOps, AnyValue()},
         {CKA_SENSITIVE, kAllOps, OnlyTrueAfter(kFree)},
         {CKA_EXTRACTABLE, kAllOps, OnlyFalseAfter(kFree)},
         {CKA_NEVER_EXTRACTABLE, kNoOps, AnyValue()},
         {CKA_ALWAYS_SENSITIVE, kNoOps, AnyValue()},
         // No login is asked per operation: the key is used within the user's login.
         {CKA_ALWAYS_AUTHENTICATE, kAllOps, OnlyFalseAfter(kNoOps)}}};
    return layer;
}

const TemplateLayer& SecretKeyLayer()
{
    // Wider than the private key mask by derive, since secret keys can also come from a
    // derivation, whose template may then choose both flags freely.
    constexpr CK_ULONG kFree = TEMPLATE_CREATE | TEMPLATE_DERIVE | TEMPLATE_KEYGEN;
    static const TemplateLayer layer{
        &KeyLayer(),
        {Number(CKA_CLASS, CKO_SECRET_KEY), Flag(CKA_SENSITIVE, false), Flag(CKA_ENCRYPT, true),
         Flag(CKA_DECRYPT, true), Flag(CKA_SIGN, true), Flag(CKA_VERIFY, true), Flag(CKA_WRAP, true),
         Flag(CKA_UNWRAP, true), Flag(CKA_EXTRACTABLE, true), Flag(CKA_ALWAYS_SENSITIVE, false),
         Flag(CKA_NEVER_EXTRACTABLE, false)},
        {},
        {{CKA_VERIFY, kAllOps, AnyValue()},
         {CKA_ENCRYPT, kAllOps, AnyValue()},
         {CKA_DECRYPT, kAllOps, AnyValue()},
         {CKA_WRAP, kAllOps, AnyValue()},
         {CKA_UNWRAP, kAllOps, AnyValue()},
         {CKA_SIGN, kAllOps, AnyValue()},
         {CKA_SENSITIVE, kAllOps, OnlyTrueAfter(kFree)},
         {CKA_EXTRACTABLE, kAllOps, OnlyFalseAfter(kFree)},
         {CKA_NEVER_EXTRACTABLE, kNoOps, AnyValue()},
         {CKA_ALWAYS_SENSITIVE, kNoOps, AnyValue()}}};
    return layer;
}

// CKA_OBJECT_ID is accepted but has neither a default nor a requirement, so it stays absent from
// the object unless the caller gives it.
const TemplateLayer& DataLayer()
{
    static const TemplateLayer layer{
        &CommonLayer(),
        {Empty(CKA_APPLICATION), Empty(CKA_VALUE), Number(CKA_CLASS, CKO_DATA)},
        {},
        {{CKA_APPLICATION, kAllOps, AnyValue()}, {CKA_VALUE, kAllOps, AnyValue()}, {CKA_OBJECT_ID, kAllOps, AnyValue()}}};
    return layer;
}

// No CKA_CLASS default here, as two certificate classes share the layer. For certificate types
// other than the X.509 ones it serves alone, and then just for the required check.
const TemplateLayer& CertificateLayer()
{
    static const TemplateLayer layer{
        &CommonLayer(),
        {},
        {Needs(CKA_CERTIFICATE_TYPE, kCreate)},
        {{CKA_CERTIFICATE_TYPE, kCreate, {ValueRule::CertificateType, 0, 0, 1, false, 0}}}};
    return layer;
}

// Subject and value are needed in every operation but accepted from a template in create alone, so
// a required check for another operation must be given a map that already holds them.
const TemplateLayer& X509Layer()
{
    static const TemplateLayer layer{
        &CertificateLayer(),
        {Empty(CKA_ID), Empty(CKA_ISSUER), Empty(CKA_SERIAL_NUMBER)},
        {Needs(CKA_SUBJECT, kAllOps), Needs(CKA_VALUE, kAllOps)},
        {{CKA_VALUE, kCreate, AnyValue()},
         {CKA_SUBJECT, kCreate, AnyValue()},
         {CKA_ISSUER, kAllOps, AnyValue()},
         {CKA_SERIAL_NUMBER, kAllOps, AnyValue()},
         {CKA_ID, kAllOps, AnyValue()}}};
    return layer;
}

}  // namespace p11
