// PromptDialogResources.cpp - registers the dialogs' pictures and the zh_CN /
// zh_TW catalogues, which live in this static library's resource files.
#include <QtGlobal>

#include "PromptDialogs.h"

static void RegisterResources()
{
    Q_INIT_RESOURCE(promptor_images);
    Q_INIT_RESOURCE(promptor_translations);
}

void InitPromptDialogResources()
{
    static const bool registered = (RegisterResources(), true);
    (void)registered;
}
