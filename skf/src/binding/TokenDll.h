// TokenDll.h - CTokenDll: the SKF provider's one way into the token manager.
// The device, application, file and cryptographic code all call the token
// manager as QXTokenDll.<name>Ex(...), with the token manager's own argument
// types.
//
// The forwarders come from the one name list of the binding
// (KEYCORE_BOUND_FUNCTION_LIST): each <name>Ex passes its arguments
// unchanged to the bound function and answers kUnbound (0x30, device error)
// when it was never bound, so a provider without its token manager fails
// every call in order. CTokenDll adds the few that differ from a plain
// pass-through (they hide the generated ones of the same name).
#ifndef SKF_TOKEN_DLL_H
#define SKF_TOKEN_DLL_H

#include <type_traits>
#include <utility>

#include "KeyCoreBinding.h"

// The generated pass-through forwarders, one per bound name.
class KeyCoreForwarders {
public:
    static constexpr unsigned long kUnbound = CKR_DEVICE_ERROR;

#define SKF_TOKEN_FORWARD(name)                                                                    \
    template <class... A>                                                                          \
    auto name##Ex(A&&... args) const -> decltype(skfkc::p##name(std::forward<A>(args)...))         \
    {                                                                                              \
        if (!skfkc::p##name) return Unbound<decltype(skfkc::p##name(std::forward<A>(args)...))>(); \
        return skfkc::p##name(std::forward<A>(args)...);                                           \
    }
    KEYCORE_BOUND_FUNCTION_LIST(SKF_TOKEN_FORWARD)
#undef SKF_TOKEN_FORWARD

protected:
    KeyCoreForwarders() = default;
    ~KeyCoreForwarders() = default;

private:
    // What an unbound function answers: kUnbound, or nothing for one that
    // returns nothing.
    template <class R>
    static R Unbound()
    {
        if constexpr (std::is_void<R>::value)
            return;
        else
            return static_cast<R>(kUnbound);
    }
};

class CTokenDll : public KeyCoreForwarders {
public:
    CTokenDll() = default;
    virtual ~CTokenDll();
    CTokenDll(const CTokenDll&) = delete;
    CTokenDll& operator=(const CTokenDll&) = delete;

    // Loads libkeycore.so from the provider's folder; 1 when every name was bound.
    short TokenLoad(long reserved);

    // A handle of 0 ends nothing and succeeds.
    unsigned long NDEndTransactionEx(long hDev) const;
    // Non-zero when the key may keep its PIN in the token server's cache; 0
    // also when the function is not bound.
    short QXIsEnablePinCacheEx(long hDev) const;
    // QXAsymImportKey with IMPORT_DATA_DEFAULT.
    unsigned long QXAsymImportKeyEx(long hDev, SymmKeyID bSessionKeyID, QXA_AsymAID AsymAlgId, QXA_SymmAID SymmAlgId,
                                    unsigned long dwPriKeyFID, AsymKeyImportType bType, unsigned char* pbKeyData,
                                    unsigned long dwKeyDataLen) const;
    // QXImportSessionKey into session-key slot 1.
    unsigned long QXImportSessionKeyEx(long hDev, QXA_AsymAID alg, unsigned long dwPriKeyFID, unsigned char* pbKeyData,
                                       unsigned long dwKeyDataLen) const;
    // SELECT of a DF by file ID (pwFID non-null and non-zero) or else by
    // name (at most 32 characters); 0 when the key answered 9000,
    // 0x80000104 otherwise, 0 with nothing sent when neither is given.
    // Within one transaction of the key, a selection the key accepted is
    // followed by a SELECT of the directory the token server records as
    // current, so that the key stays where the token manager believes it is.
    unsigned long QXSelectADFEx(long hDev, unsigned short* pwFID, char* szName) const;
};

extern CTokenDll QXTokenDll;

// The session-key slot of the key that imports, agreements and the
// provider's own symmetric keys use.
constexpr SymmKeyID kSessionKeySlot = 1;

// The token manager's prototypes take non-const pointers for input that
// they only read: the caller's const input is passed on unchanged.
inline unsigned char* TokenInput(const unsigned char* bytes)
{
    return const_cast<unsigned char*>(bytes);
}

#endif  // SKF_TOKEN_DLL_H
