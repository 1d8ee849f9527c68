// SharedPictures.cpp - registers the resource file of promptor_shared.
#include "SharedPictures.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope.
static void RegisterSharedPictures()
{
    Q_INIT_RESOURCE(promptor_shared_pictures);
}

namespace promptor {

void InitSharedPictures()
{
    static const bool registered = (RegisterSharedPictures(), true);
    (void)registered;
}

}  // namespace promptor
