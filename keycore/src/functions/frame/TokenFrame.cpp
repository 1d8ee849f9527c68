// TokenFrame.cpp - the transaction guard of the token functions.
#include "functions/frame/TokenFrame.h"

#include "keycore_api.h"

CLock_KeyCoreAPI::CLock_KeyCoreAPI(long hDev)
    : m_hDev(static_cast<unsigned long>(hDev)), m_lock(hDev), m_function(m_lock.selection())
{
    NDBeginTransaction(hDev);  // a transaction that cannot be had does not stop the call
}

CLock_KeyCoreAPI::~CLock_KeyCoreAPI()
{
    NDEndTransaction(static_cast<long>(m_hDev));
}

KeyCoreResult CheckTokenHandle(long hDev)
{
    keycore::CDeviceLock lock(hDev);
    return lock.Check(CKR_DEVICE_REMOVED);
}
