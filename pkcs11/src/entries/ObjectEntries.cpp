// ObjectEntries.cpp - objects and searches.
#include "attr/AttributesMap.h"
#include "frame/EntryFrame.h"
#include "token/ObjectManager.h"

using namespace p11;

P11_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject)
{
    EntryCall call(Fn::CreateObject);
    call.Enter(X(hSession), pTemplate, ulCount, X(ulCount));
    // Declared outside the lambdas because both use it by reference: the check fills it and the
    // work reads it.
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            // Any nonzero code ends the check, so a bad template is reported ahead of a missing
            // phObject. C_CopyObject tests in the opposite order.
            if (CK_RV imported = tmpl.ImportTemplate(pTemplate, ulCount)) return imported;
            return Required(phObject);
        },
        [&](CSession& session) { return object_mgr_add(session, tmpl, phObject); });
    // Exit also runs after a refusal, when phObject may be null. That is why it goes through Deref
    // and is not read directly.
    call.Exit(X(hSession), Deref(phObject), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                              CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject)
{
    EntryCall call(Fn::CopyObject);
    call.Enter(X(hSession), X(hObject), pTemplate, ulCount, X(ulCount));
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            // The output pointer is tested first, so a call with both a null phNewObject and a bad
            // template reports the pointer.
            if (CK_RV bad = Required(phNewObject)) return bad;
            // The template is optional here because a copy may be asked for without changing any
            // attribute.
            return tmpl.ImportOptionalTemplate(pTemplate, ulCount);
        },
        [&](CSession& session) { return object_mgr_copy(session, tmpl, hObject, phNewObject); });
    // The handle logged is that of the source object; the new handle is not part of the exit line.
    call.Exit(X(hSession), X(hObject), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    EntryCall call(Fn::DestroyObject);
    call.Enter(X(hSession), X(hObject));
    // No argument is checked up front. Judging hObject is left to the object manager, which also
    // gets the session.
    const CK_RV rv = call.RunSession(hSession, NoChecks,
                                     [&](CSession& session) { return object_mgr_destroy_object(session, hObject); });
    call.Exit(X(hSession), X(hObject), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize)
{
    EntryCall call(Fn::GetObjectSize);
    call.Enter(X(hSession), X(hObject));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pulSize); }, [&](CSession& session) {
        // Starts as false, so a return from the object manager that never sets it counts as not
        // found.
        bool found = false;
        const CK_RV got = object_mgr_get_object_size(session, hObject, pulSize, &found);
        // Silence has to be called before Exit below to have an effect on it. The return code
        // still reaches the caller unchanged.
        if (!found) call.Silence();
        return got;
    });
    call.Exit(X(hSession), X(hObject), Deref(pulSize), X(rv));
    return rv;
}

// The template is both input and output, so the caller's own array goes to the object manager and
// not an imported CAttributesMap copy. It is logged on entry as the request and on exit as the
// answer.
P11_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount)
{
    EntryCall call(Fn::GetAttributeValue);
    call.Enter(X(hSession), X(hObject), pTemplate, ulCount, X(ulCount));
    // A query naming no attributes is refused, unlike a search, where an empty template is
    // allowed.
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseIf(!pTemplate || ulCount == 0); },
                                     [&](CSession& session) {
                                         return object_mgr_get_attribute_values(session, hObject, pTemplate, ulCount);
                                     });
    call.Exit(X(hSession), X(hObject), pTemplate, ulCount, X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount)
{
    EntryCall call(Fn::SetAttributeValue);
    call.Enter(X(hSession), X(hObject), pTemplate, ulCount, X(ulCount));
    CAttributesMap tmpl;
    // The import is the whole check: its return code decides whether the object manager is called,
    // so attributes are changed only from a template that was imported completely.
    const CK_RV rv = call.RunSession(hSession, [&] { return tmpl.ImportTemplate(pTemplate, ulCount); },
                                     [&](CSession& session) {
                                         return object_mgr_set_attribute_values(session, hObject, tmpl);
                                     });
    call.Exit(X(hSession), X(hObject), X(rv));
    return rv;
}

// Starts the sequence Init, FindObjects as often as needed, Final. The later calls pass no
// template, so what they need must be held by the session once this one succeeds. Under PKCS#11 an
// empty template matches all objects the session can see.
P11_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    EntryCall call(Fn::FindObjectsInit);
    call.Enter(X(hSession), pTemplate, ulCount, X(ulCount));
    CAttributesMap tmpl;
    const CK_RV rv = call.RunSession(hSession, [&] { return tmpl.ImportOptionalTemplate(pTemplate, ulCount); },
                                     [&](CSession& session) -> CK_RV {
                                         // A session holds one search at a time. A second Init
                                         // does not replace the running one; C_FindObjectsFinal
                                         // must end it first.
                                         if (session.SearchActive()) return CKR_OPERATION_ACTIVE;
                                         return object_mgr_find_init(session, tmpl);
                                     });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount)
{
    EntryCall call(Fn::FindObjects);
    call.Enter(X(hSession), X(ulMaxObjectCount));
    // Both pointers are required, even when ulMaxObjectCount is 0, because the count is written in
    // any case.
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(phObject, pulObjectCount); },
                                     [&](CSession& session) {
                                         // Each call continues where the last one stopped. As the
                                         // standard describes it, 5 matches fetched with a maximum
                                         // of 2 come as 2, 2 and 1, and then a count of 0 tells
                                         // the caller to stop.
                                         const CK_RV next = session.NextResults(phObject, ulMaxObjectCount,
                                                                                pulObjectCount);
                                         // The count and handles are read back only after success,
                                         // since a failure may leave them unset. A count of 3 logs
                                         // indexes 0 to 2, ahead of the exit line.
                                         if (next == CKR_OK)
                                             for (CK_ULONG i = 0; i < *pulObjectCount; ++i)
                                                 Log("      phObject[%d] =0x%x", static_cast<int>(i), X(phObject[i]));
                                         return next;
                                     });
    call.Exit(X(hSession), X(ulMaxObjectCount), Deref(pulObjectCount), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    EntryCall call(Fn::FindObjectsFinal);
    call.Enter(X(hSession));
    // Whether a search is running is not tested here; EndSearch decides the return code. Until it
    // has ended the search, C_FindObjectsInit on this session keeps returning
    // CKR_OPERATION_ACTIVE.
    const CK_RV rv = call.RunSession(hSession, NoChecks, [&](CSession& session) { return session.EndSearch(); });
    call.Exit(X(hSession), X(rv));
    return rv;
}
