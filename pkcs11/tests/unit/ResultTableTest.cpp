// ResultTableTest.cpp - the token manager's answers as PKCS#11 results: no
// status word and no vendor value but the one qx_pkcs11.h names reaches an
// application, whatever the call; the rows that depend on the call.
#include <gtest/gtest.h>

#include "frame/ResultTable.h"

namespace p11 {
namespace {

// Checks the translation of internal results into values that an application may see. KindOf gives
// the kind of call for an entry point, and ToPkcs11Result combines that kind with the raw result,
// because one status word can mean different things for different calls. One test sweeps wide
// ranges of input for every kind in this array and asks only whether the answer may leave the
// module; the others pin exact answers. A kind that is not listed here is not swept.
constexpr CallKind kKinds[] = {CallKind::Other,        CallKind::Data,      CallKind::Signing,
                               CallKind::Decryption,   CallKind::Unwrapping, CallKind::ObjectMaking,
                               CallKind::ObjectUse,    CallKind::Pin};

bool ReachesAnApplication(CK_RV rv)
{
    // Standard results lie below CKR_VENDOR_DEFINED; the key confirmation timeout is the single
    // vendor value let through.
    return rv < CKR_VENDOR_DEFINED || rv == CKR_QX_KEY_CONFIRM_TIMEOUT;
}

TEST(ResultTable, NoStatusWordOrUnnamedVendorValueIsPassedOn)
{
    for (CallKind kind : kKinds) {
        // Covers all 65536 status words, so a word without a row of its own must still end in a
        // standard result. ASSERT stops at the first failure instead of printing thousands.
        for (CK_RV sw = 0; sw <= 0xFFFF; ++sw)
            ASSERT_TRUE(ReachesAnApplication(ToPkcs11Result(kind, KCR_SW(sw)))) << std::hex << sw;
        // Ten groups, 0x100 apart, with 33 values tried in each, whether or not a name exists for
        // them.
        for (CK_RV group = 0x80000100UL; group <= 0x80000A00UL; group += 0x100)
            for (CK_RV v = group; v <= group + 0x20; ++v)
                ASSERT_TRUE(ReachesAnApplication(ToPkcs11Result(kind, v))) << std::hex << v;
        EXPECT_EQ(CKR_QX_KEY_CONFIRM_TIMEOUT, ToPkcs11Result(kind, KCR_KEY_TIMEOUT));
        for (CK_RV own : {CKR_OK, CKR_CANCEL, CKR_DEVICE_REMOVED, CKR_PIN_INCORRECT, CKR_BUFFER_TOO_SMALL})
            EXPECT_EQ(own, ToPkcs11Result(kind, own)) << "PKCS#11 values pass unchanged";
    }
}

TEST(ResultTable, TheCallGivesTheMeaning)
{
    // The first five rows give 0x6A80 to five kinds of call and expect five different answers. In
    // 0x63C3 the last digit is the number of tries left, here 3, which means a wrong PIN and not
    // yet a locked one.
    const struct {
        CallKind kind;
        CK_RV from, to;
    } rows[] = {
        {CallKind::Decryption, KCR_SW(0x6A80), CKR_ENCRYPTED_DATA_INVALID},
        {CallKind::Signing, KCR_SW(0x6A80), CKR_DATA_INVALID},
        {CallKind::Unwrapping, KCR_SW(0x6A80), CKR_WRAPPED_KEY_INVALID},
        {CallKind::ObjectMaking, KCR_SW(0x6A80), CKR_ATTRIBUTE_VALUE_INVALID},
        {CallKind::Pin, KCR_SW(0x6A80), CKR_FUNCTION_FAILED},
        {CallKind::Decryption, KCR_SW(0x6B00), CKR_ENCRYPTED_DATA_INVALID},
        {CallKind::Decryption, KCR_DATA_LEN_RANGE, CKR_ENCRYPTED_DATA_LEN_RANGE},
        {CallKind::Data, KCR_DATA_LEN_RANGE, CKR_DATA_LEN_RANGE},
        {CallKind::ObjectUse, KCR_SW_FILE_NOT_FOUND, CKR_OBJECT_HANDLE_INVALID},
        {CallKind::Signing, KCR_SW_FILE_NOT_FOUND, CKR_KEY_HANDLE_INVALID},
        {CallKind::Other, KCR_SW(0x6A88), CKR_DEVICE_ERROR},
        {CallKind::Pin, KCR_SW(0x63C3), CKR_PIN_INCORRECT},
        {CallKind::Pin, KCR_SW(0x6983), CKR_PIN_LOCKED},
        {CallKind::Pin, KCR_SW_SECURITY_STATUS, CKR_USER_NOT_LOGGED_IN},
        {CallKind::Pin, KCR_DEFAULT_PIN_REFUSED, CKR_PIN_INVALID},
        {CallKind::Other, KCR_PROMPT_FAILED, CKR_FUNCTION_FAILED},
        {CallKind::ObjectMaking, KCR_SW(0x6A84), CKR_DEVICE_MEMORY},
        {CallKind::Other, KCR_FILE_READ_FAILED, CKR_DEVICE_ERROR},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.to, ToPkcs11Result(row.kind, row.from)) << std::hex << row.from;
}

TEST(ResultTable, EveryEntryPointHasAKind)
{
    // One entry point for each of six kinds; the kind picked here decides which meaning a status
    // word gets above.
    EXPECT_EQ(CallKind::Decryption, KindOf(Fn::Decrypt));
    EXPECT_EQ(CallKind::Signing, KindOf(Fn::SignFinal));
    EXPECT_EQ(CallKind::ObjectUse, KindOf(Fn::DestroyObject));
    EXPECT_EQ(CallKind::Unwrapping, KindOf(Fn::UnwrapKey));
    EXPECT_EQ(CallKind::Pin, KindOf(Fn::Login));
    EXPECT_EQ(CallKind::Other, KindOf(Fn::GetTokenInfo));
}

}  // namespace
}  // namespace p11
