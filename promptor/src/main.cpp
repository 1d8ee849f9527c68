// Promptor: the prompt service's program.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDebug>
#include <QLocale>
#include <QTranslator>

#include "DisplayCheck.h"
#include "ServiceConfig.h"
#include "ServiceLog.h"
#include "UI_Service.h"

#include "PromptDialogs.h"

namespace {

// Exit status when there is no display to show dialogs on.
constexpr int kNoDisplayStatus = 1;

bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

void PrintUsage(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    const char* name = slash ? slash + 1 : argv0;
    std::printf(
        "usage: %s [--help] [-platform NAME] [-display NAME]\n"
        "The prompt service: shows the PIN, PIN verification, wait, list and message\n"
        "dialogs for the token manager and the key-model plug-in, which reach it through\n"
        "libqxuiapi (which also starts it) over the abstract socket \"%s.<uid>\" of the\n"
        "user running it. One client at a time; it ends after an idle minute.\n"
        "Reads QXUIConf.ini beside the program (VELAPATH: the library folder), logs to\n"
        "%s. Without a display it exits at once with status %d.\n",
        name, name, promptor::kLogFile, kNoDisplayStatus);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (WantsHelp(argc, argv)) {
        PrintUsage(argv[0]);
        return 0;
    }
    // A client that hangs up before its reply must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // The dialogs draw nothing with OpenGL: the X platform need not load a GL
    // driver (which it would unload again at exit).
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
    qInstallMessageHandler(printlogtofile);
    // The toolkit aborts the program when it finds no display; say why and end.
    const std::string problem = promptor::DisplayProblem(argc, argv);
    if (!problem.empty()) {
        qWarning().noquote() << "no display to show dialogs on, exiting:" << QString::fromStdString(problem);
        // The log is not where someone starting it by hand looks.
        std::fprintf(stderr, "%s: no display to show dialogs on: %s\n", argv[0], problem.c_str());
        return kNoDisplayStatus;
    }

    QApplication app(argc, argv);
    InitPromptDialogResources();

    const QString locale = QLocale::system().name();
    qInfo() << "locale=" << locale;
    QTranslator translator;
    const QString catalogue = promptor::CatalogueFor(locale);
    if (!catalogue.isEmpty()) {
        qInfo() << "trans file=" << catalogue;
        if (translator.load(catalogue)) app.installTranslator(&translator);
    }
    app.setQuitOnLastWindowClosed(false);

    UI_Service* service = new UI_Service();
    const int result = app.exec();
    delete service;
    return result;
}
