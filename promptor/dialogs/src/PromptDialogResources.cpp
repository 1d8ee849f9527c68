// PromptDialogResources.cpp - registers the dialogs' pictures and the zh_CN /
// zh_TW catalogues, which live in this static library's resource files, and
// the pictures the dialogs share with certdesk (promptor_shared).
#include <QtGlobal>

#include "PromptDialogs.h"
#include "SharedPictures.h"

static void RegisterResources()
{
    Q_INIT_RESOURCE(promptor_images);
    Q_INIT_RESOURCE(promptor_translations);
    promptor::InitSharedPictures();
}

void InitPromptDialogResources()
{
    static const bool registered = (RegisterResources(), true);
    (void)registered;
}
