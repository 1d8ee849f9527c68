// CertdeskResources.cpp - resource registration of certdesk_gui.
#include "CertdeskResources.h"

#include <QtGlobal>

#include "SharedPictures.h"

// Registers the linked-in Qt resources once per process, through a function-local static that the
// first call initialises.
static void RegisterResources()
{
    Q_INIT_RESOURCE(certdesk_images);
    Q_INIT_RESOURCE(certdesk_translations);
    promptor::InitSharedPictures();
}

void InitCertdeskResources()
{
    static const bool registered = (RegisterResources(), true);
    (void)registered;
}
