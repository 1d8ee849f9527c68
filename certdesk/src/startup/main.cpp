// certdesk: the certificate management tool's program.
#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <string>

#include "AppConfig.h"
#include "CertdeskResources.h"
#include "DeviceManage.h"
#include "DisplayCheck.h"
#include "MainWindow.h"
#include "SingleInstance.h"

namespace {

// Brings the program up in stages and ends early when one of them says so. Arguments and display
// are checked first, then come the application object, the resources, the instance check, the
// translation and the window. The event loop runs until the application is told to quit, and its
// result becomes the exit status. Device environments are released last, after the window is gone.
QStringList Arguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The command line is read before the application object, so that
    // --help and a wrong option need no desktop.
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption minimize(QStringLiteral("minimize"), QStringLiteral("Start with the window hidden."));
    parser.addOption(minimize);
    // parse() only reports an error, whereas process() would print and exit by itself and needs an
    // application object.
    if (!parser.parse(Arguments(argc, argv))) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 1;
    }
    if (parser.isSet(help)) {
        std::printf(
            "Usage: certdesk [--minimize]\n"
            "The key owner's certificate management tool: keys, certificates, PINs and labels.\n"
            "One instance runs per user; a second start brings its window forward.\n"
            "Without a display it ends at once with status 1.\n\n"
            "Options:\n"
            "  -h, --help  Displays this help.\n"
            "  --minimize  Starts with the window hidden.\n");
        return 0;
    }
    // The toolkit aborts the program when it finds no display: say why and end.
    const std::string problem = promptor::DisplayProblem(argc, argv);
    // This has to come before QApplication is constructed, which would otherwise abort without
    // this message.
    if (!problem.empty()) {
        std::fprintf(stderr, "certdesk: no display to show the window on: %s\n", problem.c_str());
        return 1;
    }

    QApplication app(argc, argv);
    // Must precede the loading of the catalogue and the building of the window, since both may use
    // ":/" paths.
    InitCertdeskResources();

    // With no name set, applicationName() is the executable's file name, so a renamed copy gets a
    // socket of its own.
    SingleInstance instance(QCoreApplication::applicationName(),
                            QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    // The connection made by this check has already asked the running instance to come forward, so
    // nothing is left to do.
    if (instance.AnotherIsRunning()) return 0;
    if (!instance.Listen()) return 0;

    const QString locale = QLocale::system().name();
    qInfo() << "locale=" << locale;
    QTranslator translator;
    const QString catalogue = appconfig::CatalogueForLocale(locale);
    // With no catalogue for the locale, the source texts are shown as they are.
    if (!catalogue.isEmpty()) {
        qInfo() << "trans file=" << catalogue;
        if (!translator.load(catalogue)) qWarning() << "cannot load" << catalogue;
        // Installed before the window exists, so that texts translated during its construction are
        // covered.
        app.installTranslator(&translator);
    }
    // Closing or hiding the last window must not end the event loop; leaving takes an explicit
    // quit.
    app.setQuitOnLastWindowClosed(false);

    int result = 0;
    {
        // The enclosing block destroys the window before the device environments are freed below.
        MainWindow window(parser.isSet(minimize));
        // Second starts that arrive before this point wait in the server until the event loop
        // runs, so they are not lost.
        QObject::connect(&instance, &SingleInstance::SecondStart, &window, &MainWindow::RestoreWindow);
        window.show();
        result = app.exec();
    }
    // The workers have ended with the window.
    DeviceManage::FreeDeviceEnvironments();
    return result;
}
