// Promptor: the prompt service's program.
#include <csignal>

#include <QApplication>
#include <QDebug>
#include <QLocale>
#include <QTranslator>

#include "ServiceConfig.h"
#include "ServiceLog.h"
#include "UI_Service.h"

#include "PromptDialogs.h"

int main(int argc, char* argv[]) {
    // A client that hangs up before its reply must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    qInstallMessageHandler(printlogtofile);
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
